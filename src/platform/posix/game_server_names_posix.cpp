#include "platform/game_server_names.h"

namespace vq::platform {

const GameServerNames& game_server_names() {
    // The start script runs the shipping binary; a stop ends both.
    static const GameServerNames names{
        "FactoryServer.sh",
        {"FactoryServer.sh", "FactoryServer-Linux-Shipping"},
        "steamcmd.sh",
        "LinuxServer",
    };
    return names;
}

const SteamCmdArchive& steamcmd_archive() {
    static const SteamCmdArchive archive{
        "https://steamcdn-a.akamaihd.net/client/installer/steamcmd_linux.tar.gz",
        "steamcmd_linux.tar.gz",
    };
    return archive;
}

}  // namespace vq::platform
