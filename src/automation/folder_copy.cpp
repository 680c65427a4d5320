#include "automation/folder_copy.h"

#include <algorithm>
#include <vector>

#include "platform/file_times.h"

namespace vq {

namespace fs = std::filesystem;

namespace {

// `enclosing` holds the real paths of the folders being copied from the top down to `source`;
// a linked folder among them would be copied into itself without end.
void copy_tree(const fs::path& source, const fs::path& target, const fs::path& skip,
               const std::function<void()>& file_copied, std::vector<fs::path>& enclosing) {
    enclosing.push_back(fs::canonical(source));
    fs::create_directory(target);
    for (const auto& entry : fs::directory_iterator(source)) {
        const auto destination = target / entry.path().filename();
        std::error_code ignored;
        if (!skip.empty() && fs::equivalent(entry.path(), skip, ignored)) {
            continue;
        }
        const bool link = entry.is_symlink();
        if (link && !fs::exists(entry.status())) {
            fs::copy_symlink(entry.path(), destination);
        } else if (entry.is_directory()) {
            if (link && std::find(enclosing.begin(), enclosing.end(), fs::canonical(entry.path())) !=
                            enclosing.end()) {
                fs::copy_symlink(entry.path(), destination);
            } else {
                copy_tree(entry.path(), destination, skip, file_copied, enclosing);
            }
        } else {
            fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing);
            fs::last_write_time(destination, fs::last_write_time(entry.path()));
            if (file_copied) {
                file_copied();
            }
        }
    }
    // Last: adding the entries moved the folder's own time, and a read-only source folder must
    // not make its copy read-only before it is filled.
    fs::permissions(target, fs::status(source).permissions());
    platform::copy_modification_time(source, target);
    enclosing.pop_back();
}

// The files copy_tree copies, by the same rules for links and loops.
std::uintmax_t count_tree(const fs::path& source, const fs::path& skip, std::vector<fs::path>& enclosing) {
    enclosing.push_back(fs::canonical(source));
    std::uintmax_t files = 0;
    for (const auto& entry : fs::directory_iterator(source)) {
        std::error_code ignored;
        if (!skip.empty() && fs::equivalent(entry.path(), skip, ignored)) {
            continue;
        }
        const bool link = entry.is_symlink();
        if (link && !fs::exists(entry.status())) {
            continue;
        }
        if (entry.is_directory()) {
            if (!link || std::find(enclosing.begin(), enclosing.end(), fs::canonical(entry.path())) ==
                             enclosing.end()) {
                files += count_tree(entry.path(), skip, enclosing);
            }
        } else {
            ++files;
        }
    }
    enclosing.pop_back();
    return files;
}

}  // namespace

void copy_folder_tree(const fs::path& source, const fs::path& target, const fs::path& skip,
                      const std::function<void()>& file_copied) {
    std::vector<fs::path> enclosing;
    copy_tree(source, target, skip, file_copied, enclosing);
}

std::uintmax_t count_folder_files(const fs::path& source, const fs::path& skip) noexcept {
    try {
        std::vector<fs::path> enclosing;
        return count_tree(source, skip, enclosing);
    } catch (...) {
        return 0;
    }
}

void remove_tree_ignoring_errors(const fs::path& path) noexcept {
    try {
        std::error_code error;
        const auto status = fs::symlink_status(path, error);
        if (error) {
            return;
        }
        if (fs::is_directory(status)) {
            for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
                remove_tree_ignoring_errors(it->path());
            }
        }
        fs::remove(path, error);
    } catch (...) {
        // Allocation failures while building paths: leave what remains.
    }
}

}  // namespace vq
