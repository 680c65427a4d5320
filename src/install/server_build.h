#pragma once
// The game server's build numbers: the installed one from SteamCMD's app manifest, and the
// newest of a branch from what SteamCMD's app_info_print writes.

#include <filesystem>
#include <string>
#include <string_view>

namespace vq {

inline constexpr std::string_view SERVER_BUILD_APP_ID = "1690800";
// A manifest is a few kilobytes; app info a few hundred.
inline constexpr std::uintmax_t APP_MANIFEST_MAX_BYTES = 1024 * 1024;
inline constexpr std::size_t APP_INFO_MAX_BYTES = 8 * 1024 * 1024;

// The manifest below a server folder: steamapps/appmanifest_1690800.acf.
std::filesystem::path app_manifest_path(const std::filesystem::path& server_dir);
// The installed build ("AppState" → "buildid"); empty when there is no manifest. Throws
// std::runtime_error when the manifest cannot be read or holds no build.
std::string installed_build(const std::filesystem::path& server_dir);
// The build of `branch` in app_info_print output (the app's section, "depots" → "branches" →
// branch → "buildid"). Throws std::runtime_error when the output holds no such build.
std::string branch_build(std::string_view app_info_output, std::string_view branch);
// Whether `remote` is a newer build than `local` (build ids are whole numbers; any other text
// counts as newer when it differs).
bool is_newer_build(std::string_view remote, std::string_view local);

}  // namespace vq
