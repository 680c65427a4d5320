#include "update/package_install.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "net/archive_extractor.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
    fs::path result = file;
    result += platform::path_from_utf8(suffix);
    return result;
}

bool is_leftover_name(const std::string& name) {
    if (name.ends_with(STAGED_SUFFIX) ||
        name.starts_with(std::string(INSTALL_JOURNAL_NAME) + std::string(platform::TEMPORARY_SIBLING_MARK))) {
        return true;
    }
    const auto at = name.rfind(ASIDE_SUFFIX);
    if (at == std::string::npos) {
        return false;
    }
    const std::string rest = name.substr(at + ASIDE_SUFFIX.size());
    return rest.empty() || (rest.size() > 1 && rest.front() == '-' &&
                            rest.find_first_not_of("0123456789", 1) == std::string::npos);
}

// Everything an install changed, so that a failed install can be undone.
class InstallJournal {
public:
    void created_folder(fs::path folder) { folders_.push_back(std::move(folder)); }
    void staged_file(fs::path staged) { staged_.push_back(std::move(staged)); }
    void placed_file(fs::path destination, std::optional<fs::path> aside) {
        files_.push_back({std::move(destination), std::move(aside)});
    }

    void roll_back() noexcept {
        for (const auto& staged : staged_) {
            std::error_code error;
            fs::remove(staged, error);
        }
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
            std::error_code error;
            fs::remove(it->destination, error);
            if (it->aside) {
                fs::rename(*it->aside, it->destination, error);
            }
        }
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
            std::error_code error;
            fs::remove(*it, error);  // only when empty again
        }
    }

    // The old files are no longer needed; those still in use stay until the next start.
    void discard_old_files() noexcept {
        for (const auto& file : files_) {
            if (file.aside) {
                std::error_code error;
                fs::remove(*file.aside, error);
            }
        }
    }

private:
    struct PlacedFile {
        fs::path destination;
        std::optional<fs::path> aside;
    };
    std::vector<fs::path> folders_;
    std::vector<fs::path> staged_;
    std::vector<PlacedFile> files_;
};

void make_folder(const fs::path& folder, InstallJournal& journal) {
    std::error_code error;
    const auto status = fs::symlink_status(folder, error);
    if (fs::is_directory(status)) {
        return;
    }
    if (fs::exists(status)) {
        throw std::runtime_error("无法创建文件夹 " + platform::path_to_utf8(folder) + ": 同名文件已存在");
    }
    if (!fs::create_directory(folder, error) || error) {
        throw std::runtime_error("无法创建文件夹 " + platform::path_to_utf8(folder) + ": " + error.message());
    }
    journal.created_folder(folder);
}

// Writes the new file beside its destination; a failure here (disk full, no right to the folder)
// ends the install.
fs::path stage_file(const fs::path& source_file, const fs::path& destination) {
    const fs::path staged = with_suffix(destination, STAGED_SUFFIX);
    std::error_code error;
    fs::copy_file(source_file, staged, fs::copy_options::overwrite_existing, error);
    if (error) {
        fs::remove(staged, error);
        throw std::runtime_error("无法写入 " + platform::path_to_utf8(staged) + ": " + error.message());
    }
    fs::last_write_time(staged, fs::last_write_time(source_file, error), error);
    return staged;
}

enum class Placement { Placed, Skipped };

Placement place_file(const fs::path& staged, const fs::path& destination, InstallJournal& journal) {
    std::error_code error;
    if (fs::is_directory(fs::symlink_status(destination, error))) {
        fs::remove(staged, error);
        return Placement::Skipped;
    }
    try {
        journal.placed_file(destination,
                            platform::replace_moving_old_aside(staged, destination, ASIDE_SUFFIX));
        return Placement::Placed;
    } catch (const fs::filesystem_error&) {
        fs::remove(staged, error);
        return Placement::Skipped;
    }
}

}  // namespace

fs::path unpack_update_package(const fs::path& package, const fs::path& unpack_dir) {
    fs::remove_all(unpack_dir);
    fs::create_directories(unpack_dir);
    net::extract_archive(package, unpack_dir, net::UnsafeEntryPaths::DropParts);
    std::vector<fs::directory_entry> items;
    for (const auto& item : fs::directory_iterator(unpack_dir)) {
        items.push_back(item);
        if (items.size() > 1) {
            return unpack_dir;
        }
    }
    if (items.size() == 1 && items.front().is_directory() && !items.front().is_symlink()) {
        return items.front().path();
    }
    return unpack_dir;
}

namespace {

// A file of the package, written beside its destination and waiting to take its place.
struct StagedFile {
    fs::path staged;
    fs::path destination;
    fs::path name;  // as the package names it, for the log
};

// One folder of the package: its files in name order, then its sub-folders, so that an install
// always proceeds in the same order. Folders are created and files staged; nothing is replaced yet.
void stage_folder(const fs::path& source, const fs::path& destination, InstallJournal& journal,
                  std::vector<StagedFile>& staged) {
    make_folder(destination, journal);
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (const auto& item : fs::directory_iterator(source)) {
        if (item.is_symlink()) {
            continue;  // the unpacker writes none; nothing to install
        }
        if (item.is_directory()) {
            folders.push_back(item.path());
        } else if (item.is_regular_file()) {
            files.push_back(item.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const auto& file : files) {
        const fs::path target = destination / file.filename();
        staged.push_back({stage_file(file, target), target, file.filename()});
        journal.staged_file(staged.back().staged);
    }
    for (const auto& folder : folders) {
        stage_folder(folder, destination / folder.filename(), journal, staged);
    }
}

// The journal lists the destinations (relative to the program folder, one per line) whose staged
// files are all complete. From the moment it exists the install goes forward, also after a crash.
void write_install_journal(const fs::path& program_dir, const std::vector<StagedFile>& staged) {
    std::string text;
    for (const auto& file : staged) {
        text += platform::path_to_utf8(file.destination.lexically_relative(program_dir)) + "\n";
    }
    platform::write_file_atomically(program_dir / platform::path_from_utf8(INSTALL_JOURNAL_NAME), text);
}

}  // namespace

InstallCounts install_update_files(const fs::path& source, const fs::path& program_dir, ActivityLog& log) {
    InstallCounts counts;
    InstallJournal journal;
    std::vector<StagedFile> staged;
    try {
        stage_folder(source, program_dir, journal, staged);
        write_install_journal(program_dir, staged);
    } catch (const std::exception&) {
        journal.roll_back();
        throw;
    }
    for (const auto& file : staged) {
        if (place_file(file.staged, file.destination, journal) == Placement::Placed) {
            ++counts.copied;
        } else {
            ++counts.skipped;
            log.log_message("⚠️ 跳过被占用文件: " + platform::path_to_utf8(file.name));
        }
    }
    std::error_code ignored;
    fs::remove(program_dir / platform::path_from_utf8(INSTALL_JOURNAL_NAME), ignored);
    journal.discard_old_files();
    return counts;
}

void finish_interrupted_install(const fs::path& program_dir) {
    const fs::path journal_file = program_dir / platform::path_from_utf8(INSTALL_JOURNAL_NAME);
    std::error_code error;
    if (!fs::exists(journal_file, error)) {
        return;
    }
    std::string text;
    try {
        text = platform::read_file(journal_file);
    } catch (const std::exception&) {
        return;  // left for the next start
    }
    InstallJournal ignored_journal;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            continue;
        }
        const fs::path destination = program_dir / platform::path_from_utf8(line);
        const fs::path staged = with_suffix(destination, STAGED_SUFFIX);
        if (fs::is_regular_file(fs::symlink_status(staged, error))) {
            place_file(staged, destination, ignored_journal);
        }
    }
    fs::remove(journal_file, error);
}

void remove_update_leftovers(const fs::path& program_dir) {
    try {
        finish_interrupted_install(program_dir);
    } catch (const std::exception&) {
        // The journal stays; the next start tries again.
    }
    constexpr int DEEPEST_LEVEL = 2;
    std::error_code error;
    auto it =
        fs::recursive_directory_iterator(program_dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink(error)) {
            continue;
        }
        if (it->is_directory(error)) {
            if (it.depth() + 1 >= DEEPEST_LEVEL) {
                it.disable_recursion_pending();
            }
            continue;
        }
        if (is_leftover_name(platform::path_to_utf8(it->path().filename()))) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

}  // namespace vq
