#pragma once
// Replacing a folder's contents with a copy of another folder without a moment where a failure
// leaves a mix: the copy is built beside the target and only then swapped in with renames.

#include <filesystem>
#include <functional>

namespace vq {

class FolderSwap {
public:
    // Copies `source` to a staging folder beside `target` (`target` keeps its contents). A
    // staging folder left by an earlier run is removed first, and saves left aside by a swap that
    // never finished are put back. Throws std::filesystem::filesystem_error; the staging copy is
    // then removed again.
    // `file_copied`, when given, is called after each file of the copy.
    FolderSwap(const std::filesystem::path& source, const std::filesystem::path& target,
               const std::function<void()>& file_copied = {});
    // Removes the staging copy that was never swapped in, or the old contents after finish().
    ~FolderSwap();
    FolderSwap(const FolderSwap&) = delete;
    FolderSwap& operator=(const FolderSwap&) = delete;

    // Moves the old contents aside and the copy into place. When the second rename fails the old
    // contents are moved back and the error is thrown.
    void swap_in();
    // After swap_in: puts the old contents back (the copy goes back to staging, removed later).
    // Throws when the renames fail.
    void undo();
    // After swap_in: the old contents are removed when this object goes.
    void finish() { finished_ = true; }

    // Where the copy and the old contents wait beside `target`.
    static std::filesystem::path staging_path(const std::filesystem::path& target);
    static std::filesystem::path aside_path(const std::filesystem::path& target);

private:
    std::filesystem::path target_;
    std::filesystem::path staging_;
    std::filesystem::path aside_;
    bool had_target_ = false;
    bool swapped_ = false;
    bool finished_ = false;
};

}  // namespace vq
