#include "automation/folder_swap.h"

#include "automation/folder_copy.h"

namespace vq {
namespace fs = std::filesystem;
namespace {

// The folder itself: a setting typed as "D:\Saves\" or "saves/./" names the same folder as
// "D:\Saves", but a name appended to it would land inside the folder instead of beside it.
fs::path folder_itself(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

fs::path beside(const fs::path& target, const char* suffix) {
    fs::path path = folder_itself(target);
    path += suffix;
    return path;
}

}  // namespace

fs::path FolderSwap::staging_path(const fs::path& target) {
    return beside(target, ".velquarry-restore");
}

fs::path FolderSwap::aside_path(const fs::path& target) {
    return beside(target, ".velquarry-old");
}

FolderSwap::FolderSwap(const fs::path& source, const fs::path& target,
                       const std::function<void()>& file_copied)
    : target_(folder_itself(target)), staging_(staging_path(target)), aside_(aside_path(target)) {
    // A run that ended between the two renames of a swap left the old contents aside and no
    // target: those are the saves, so they go back before anything else happens.
    if (fs::exists(fs::symlink_status(aside_)) && !fs::exists(fs::symlink_status(target_))) {
        fs::rename(aside_, target_);
    }
    remove_tree_ignoring_errors(staging_);
    remove_tree_ignoring_errors(aside_);
    if (fs::exists(fs::symlink_status(staging_)) || fs::exists(fs::symlink_status(aside_))) {
        throw fs::filesystem_error("无法清理上次还原留下的文件夹", staging_, aside_,
                                   std::make_error_code(std::errc::directory_not_empty));
    }
    had_target_ = fs::exists(fs::symlink_status(target_));
    if (!target_.parent_path().empty()) {
        fs::create_directories(target_.parent_path());
    }
    try {
        copy_folder_tree(source, staging_, {}, file_copied);
    } catch (...) {
        remove_tree_ignoring_errors(staging_);
        throw;
    }
}

FolderSwap::~FolderSwap() {
    if (!swapped_) {
        remove_tree_ignoring_errors(staging_);
    } else if (finished_) {
        remove_tree_ignoring_errors(aside_);
    }
}

void FolderSwap::swap_in() {
    if (had_target_) {
        fs::rename(target_, aside_);
    }
    try {
        fs::rename(staging_, target_);
    } catch (...) {
        if (had_target_) {
            std::error_code ignored;
            fs::rename(aside_, target_, ignored);
        }
        throw;
    }
    swapped_ = true;
}

void FolderSwap::undo() {
    if (!swapped_) {
        return;
    }
    fs::rename(target_, staging_);
    if (had_target_) {
        fs::rename(aside_, target_);
    }
    swapped_ = false;
    finished_ = false;
}

}  // namespace vq
