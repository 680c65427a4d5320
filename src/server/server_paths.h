#pragma once
// The folders and programs below the install root.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/game_server_names.h"

namespace vq {

struct ServerPaths {
    std::filesystem::path steamcmd_dir;
    std::filesystem::path server_dir;
    std::filesystem::path steamcmd_program;
    std::filesystem::path server_executable;
};

// The paths below an install root typed by the user (used as typed: not trimmed, not made
// absolute); nothing when the text is empty.
std::optional<ServerPaths> server_paths_for(std::string_view install_root,
                                            const platform::GameServerNames& names);

}  // namespace vq
