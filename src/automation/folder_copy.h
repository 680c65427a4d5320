#pragma once
// Copying and removing whole folder trees for backups.

#include <cstdint>
#include <filesystem>
#include <functional>

namespace vq {

// Copies the folder `source` to `target` (which must not exist yet) with every file and
// sub-folder, their contents, permissions and modification times. Links are copied as what
// they name, so that a backup holds the saves a linked folder keeps elsewhere; a link to a
// folder that encloses it (a loop) and a broken link are copied as links. An entry of `source` that is `skip`
// itself is left out (a backup folder that lies inside the folder being backed up).
// `file_copied`, when given, is called after each file. Throws std::filesystem::filesystem_error.
void copy_folder_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                      const std::filesystem::path& skip = {}, const std::function<void()>& file_copied = {});

// How many files copy_folder_tree would copy from `source` (links taken as it takes them); 0 when
// `source` cannot be read. For a progress bar: what cannot be read counts nothing.
std::uintmax_t count_folder_files(const std::filesystem::path& source,
                                  const std::filesystem::path& skip = {}) noexcept;

// Removes a folder tree as far as it can: entries that cannot be removed stay, the rest goes.
void remove_tree_ignoring_errors(const std::filesystem::path& path) noexcept;

}  // namespace vq
