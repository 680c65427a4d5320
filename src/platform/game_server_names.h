#pragma once
// The file and process names of the game's dedicated server and of SteamCMD on this platform.

#include <string>
#include <vector>

namespace vq::platform {

struct GameServerNames {
    // The server executable inside the server folder.
    std::string executable;
    // Image names ended by a stop, in the order they are tried.
    std::vector<std::string> image_names;
    // SteamCMD's program inside the SteamCMD folder.
    std::string steamcmd_program;
    // The folder below Saved/Config that holds Game.ini.
    std::string config_platform_folder;
};

const GameServerNames& game_server_names();

// Where SteamCMD is fetched from on this platform: the archive on its publisher's download host
// and the name it is stored under while it downloads.
struct SteamCmdArchive {
    std::string download_url;
    std::string file_name;
};

const SteamCmdArchive& steamcmd_archive();

}  // namespace vq::platform
