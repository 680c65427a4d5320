#include "platform/game_server_names.h"

namespace vq::platform {

const GameServerNames& game_server_names() {
    static const GameServerNames names{
        "FactoryServer.exe",
        {"FactoryServer.exe", "FactoryServer-Win64-Shipping.exe", "FactoryServer-Win64-Shipping-Cmd.exe"},
        "steamcmd.exe",
        "WindowsServer",
    };
    return names;
}

const SteamCmdArchive& steamcmd_archive() {
    static const SteamCmdArchive archive{
        "https://steamcdn-a.akamaihd.net/client/installer/steamcmd.zip",
        "steamcmd.zip",
    };
    return archive;
}

}  // namespace vq::platform
