#include "update/install_journal.h"

#include <stdexcept>

#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace vq::install_detail {
namespace {

namespace fs = std::filesystem;

bool names_a_place_inside(const fs::path& relative) {
    if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) {
        return false;
    }
    for (const auto& part : relative) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
    fs::path result = file;
    result += platform::path_from_utf8(suffix);
    return result;
}

fs::path journal_path(const fs::path& program_dir) {
    return program_dir / platform::path_from_utf8(INSTALL_JOURNAL_NAME);
}

void write_install_journal(const fs::path& program_dir, const std::vector<fs::path>& destinations) {
    std::string text;
    for (const auto& destination : destinations) {
        text += platform::path_to_utf8(destination.lexically_relative(program_dir)) + "\n";
    }
    platform::write_file_atomically(journal_path(program_dir), text);
}

std::vector<fs::path> read_install_journal(const fs::path& program_dir) {
    const fs::path file = journal_path(program_dir);
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (!fs::is_regular_file(status)) {
        throw std::runtime_error("不是文件: " + platform::path_to_utf8(file));
    }
    const auto size = fs::file_size(file, error);
    if (error || size > MAX_INSTALL_JOURNAL_BYTES) {
        throw std::runtime_error("文件过大: " + platform::path_to_utf8(file));
    }
    const std::string text = platform::read_file(file);
    std::vector<fs::path> destinations;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const fs::path relative = platform::path_from_utf8(line).lexically_normal();
        if (!line.empty() && names_a_place_inside(relative)) {
            destinations.push_back(program_dir / relative);
        }
    }
    return destinations;
}

PlaceOutcome place_staged_file(const fs::path& staged, const fs::path& destination,
                               const InstallOptions& options) {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(destination, error))) {
        fs::remove(staged, error);
        return {Placement::Conflict, std::nullopt, "同名文件夹已存在"};
    }
    try {
        const auto aside = options.replace_file
                               ? options.replace_file(staged, destination)
                               : platform::replace_file_in_use(staged, destination, ASIDE_SUFFIX);
        return {Placement::Placed, aside, {}};
    } catch (const platform::FileReplaceError& e) {
        return {e.stranded_aside ? Placement::Stranded : Placement::Waiting, std::nullopt,
                e.code().message()};
    } catch (const fs::filesystem_error& e) {
        return {Placement::Waiting, std::nullopt, e.code().message()};
    }
}

bool is_program_file(const fs::path& destination, const InstallOptions& options) {
    if (options.program_file.empty()) {
        return false;
    }
    std::error_code error;
    return fs::equivalent(destination, options.program_file, error) && !error;
}

}  // namespace vq::install_detail
