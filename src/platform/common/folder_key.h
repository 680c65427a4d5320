#pragma once
// Within the OS layer: the system's own part of folder_key.

#include <filesystem>
#include <string>

namespace vq::platform {

// The bytes that stand for an absolute, normalised folder path: the same for every spelling the
// system takes as that folder (on Windows, any letter case).
std::string folder_key_spelling(const std::filesystem::path& folder);

}  // namespace vq::platform
