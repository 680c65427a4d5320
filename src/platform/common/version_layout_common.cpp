// The versions layout's files: the pointer, the layout's place, and flushing a whole tree.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/version_layout.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

fs::path pointer_path(const fs::path& home) {
    return versions_dir(home) / path_from_utf8(VERSION_POINTER_NAME);
}

// "name=value" lines of a small file this program wrote; nothing when it is missing or too long.
std::optional<std::string> read_small_file(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) {
        return std::nullopt;
    }
    const auto size = fs::file_size(file, error);
    if (error || size > MAX_LAYOUT_FILE_BYTES) {
        return std::nullopt;
    }
    try {
        return read_file(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string value_of(const std::string& text, std::string_view key) {
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            return std::string(line.substr(key.size() + 1));
        }
    }
    return {};
}

}  // namespace

bool is_version_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             c == '.' || c == '_' || c == '+' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

fs::path versions_dir(const fs::path& home) {
    return home / path_from_utf8(VERSIONS_DIR);
}

fs::path version_dir(const fs::path& home, std::string_view version) {
    return versions_dir(home) / path_from_utf8(version);
}

std::optional<VersionPointer> read_version_pointer(const fs::path& home) {
    const auto text = read_small_file(pointer_path(home));
    if (!text) {
        return std::nullopt;
    }
    VersionPointer pointer{value_of(*text, "current"), value_of(*text, "previous")};
    if (!is_version_name(pointer.current)) {
        return std::nullopt;
    }
    if (!is_version_name(pointer.previous) || pointer.previous == pointer.current) {
        pointer.previous.clear();
    }
    return pointer;
}

void write_version_pointer(const fs::path& home, const VersionPointer& pointer) {
    if (!is_version_name(pointer.current) ||
        (!pointer.previous.empty() && !is_version_name(pointer.previous))) {
        throw std::invalid_argument("不是版本名: " + pointer.current + " / " + pointer.previous);
    }
    write_file_atomically(pointer_path(home),
                          "current=" + pointer.current + "\nprevious=" + pointer.previous + "\n");
}

std::optional<std::string> running_version(const fs::path& executable) {
    const fs::path folder = executable.parent_path();
    const fs::path versions = folder.parent_path();
    if (versions.filename() != path_from_utf8(VERSIONS_DIR)) {
        return std::nullopt;
    }
    const std::string name = path_to_utf8(folder.filename());
    std::error_code error;
    if (!is_version_name(name) || !fs::exists(versions / path_from_utf8(VERSION_POINTER_NAME), error)) {
        return std::nullopt;
    }
    return name;
}

fs::path program_home(const fs::path& executable) {
    return running_version(executable) ? executable.parent_path().parent_path().parent_path()
                                       : executable.parent_path();
}

void sync_tree(const fs::path& folder) {
    std::vector<fs::path> folders{folder};
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink()) {
            continue;
        }
        if (it->is_directory()) {
            folders.push_back(it->path());
        } else if (it->is_regular_file()) {
            sync_path(it->path());
        }
    }
    // Deepest first, so that each folder's entries are flushed before the folder that names them.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        sync_path(*it);
    }
}

}  // namespace vq::platform

namespace vq::platform {
namespace {

fs::path attempts_path(const fs::path& home) {
    return versions_dir(home) / path_from_utf8(START_ATTEMPTS_NAME);
}

}  // namespace

void record_good_start(const fs::path& home, std::string_view version) {
    if (has_started_well(home, version)) {
        return;
    }
    write_file_atomically(version_dir(home, version) / path_from_utf8(STARTED_OK_NAME), "ok\n");
    if (read_start_attempts(home).version == version) {
        forget_start_attempts(home);
    }
}

bool has_started_well(const fs::path& home, std::string_view version) {
    std::error_code error;
    return is_version_name(version) &&
           fs::is_regular_file(version_dir(home, version) / path_from_utf8(STARTED_OK_NAME), error);
}

int remove_unused_versions(const fs::path& home) {
    const auto pointer = read_version_pointer(home);
    if (!pointer || !has_started_well(home, pointer->current)) {
        return 0;
    }
    int removed = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(versions_dir(home), error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = path_to_utf8(it->path().filename());
        const bool kept = name == pointer->current || name == pointer->previous ||
                          name == VERSION_POINTER_NAME || name == START_ATTEMPTS_NAME;
        std::error_code file_error;
        if (!kept && !it->is_symlink(file_error) && it->is_directory(file_error)) {
            fs::remove_all(it->path(), file_error);
            removed += file_error ? 0 : 1;
        } else if (!kept && name.starts_with(std::string(VERSION_POINTER_NAME) +
                                             std::string(TEMPORARY_SIBLING_MARK))) {
            fs::remove(it->path(), file_error);  // a pointer write that was cut off
        }
    }
    return removed;
}

StartAttempts read_start_attempts(const fs::path& home) {
    const auto text = read_small_file(attempts_path(home));
    if (!text) {
        return {};
    }
    StartAttempts attempts{value_of(*text, "version"), 0};
    const std::string count = value_of(*text, "count");
    if (!is_version_name(attempts.version) || count.empty() || count.size() > 3 ||
        count.find_first_not_of("0123456789") != std::string::npos) {
        return {};
    }
    attempts.count = std::stoi(count);
    return attempts;
}

void write_start_attempts(const fs::path& home, const StartAttempts& attempts) {
    write_file_atomically(attempts_path(home),
                          "version=" + attempts.version + "\ncount=" + std::to_string(attempts.count) + "\n");
}

void forget_start_attempts(const fs::path& home) {
    std::error_code error;
    fs::remove(attempts_path(home), error);
}

}  // namespace vq::platform
