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

}  // namespace vq::platform
