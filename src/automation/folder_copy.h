#pragma once
// Copying and removing whole folder trees for backups.

#include <filesystem>

namespace vq {

// Copies the folder `source` to `target` (which must not exist yet) with every file and
// sub-folder, their contents, permissions and modification times. Links are copied as what
// they name, so that a backup holds the saves a linked folder keeps elsewhere; a link to a
// folder that encloses it (a loop) and a broken link are copied as links. An entry of `source` that is `skip`
// itself is left out (a backup folder that lies inside the folder being backed up). Throws
// std::filesystem::filesystem_error.
void copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::filesystem::path& skip = {});

// Removes a folder tree as far as it can: entries that cannot be removed stay, the rest goes.
void remove_tree_ignoring_errors(const std::filesystem::path& path) noexcept;

}  // namespace vq
