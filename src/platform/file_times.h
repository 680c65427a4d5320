#pragma once
// When a file or folder came into being. Backup rotation orders its folders by this, so that a
// folder whose contents were touched later (or copied in with old times) keeps its place.

#include <chrono>
#include <filesystem>
#include <optional>

namespace vq::platform {

// The birth time of a file or folder where the file system records one (statx on Linux, the
// creation time on Windows); nothing where it does not, or when the entry cannot be read.
std::optional<std::chrono::system_clock::time_point> birth_time(const std::filesystem::path& path);

// Gives `to` the modification time of `from`; both may be files or folders. (The C runtime of
// Windows cannot set a folder's time, so this goes through the system there.) Throws
// std::runtime_error naming the path when it cannot.
void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vq::platform
