#include "server/server_paths.h"

#include "platform/paths.h"

namespace vq {

std::optional<ServerPaths> server_paths_for(std::string_view install_root,
                                            const platform::GameServerNames& names) {
    if (install_root.empty()) {
        return std::nullopt;
    }
    const auto root = platform::path_from_utf8(install_root);
    ServerPaths paths;
    paths.steamcmd_dir = root / "steamcmd";
    paths.server_dir = root / "server";
    paths.steamcmd_program = paths.steamcmd_dir / names.steamcmd_program;
    paths.server_executable = paths.server_dir / names.executable;
    return paths;
}

}  // namespace vq
