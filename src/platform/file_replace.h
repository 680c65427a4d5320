#pragma once
// Replacing a file that may be in use without writing into it: the old file is renamed aside
// and the new one renamed into its place. Windows lets a running executable or a loaded library
// be renamed but neither overwritten nor deleted; on Linux writing into a running executable
// fails ("text file busy") while renaming works. Standard C++ only, the same on both.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vq::platform {

// Puts `staged` (a finished file in the destination's folder) in place of `destination`. An
// existing destination is first renamed to a free name beside it: destination + `aside_suffix`,
// or with "-1", "-2", … appended where an earlier leftover cannot be deleted. Returns where the
// old file went (nothing when there was none). Throws std::filesystem::filesystem_error when the
// old file cannot be moved aside or the new one cannot take its place; the old file is then back
// under its name and `staged` is left for the caller.
std::optional<std::filesystem::path> replace_moving_old_aside(const std::filesystem::path& staged,
                                                              const std::filesystem::path& destination,
                                                              std::string_view aside_suffix);

}  // namespace vq::platform
