#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/paths.h"

namespace vq::platform {

std::filesystem::path executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw std::system_error(error, "cannot find the running executable");
    }
    return path;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

namespace {
std::filesystem::path home_dir() {
    const auto home = environment_variable("HOME");
    return home && !home->empty() ? std::filesystem::path(*home) : std::filesystem::path();
}
}  // namespace

std::filesystem::path user_config_dir() {
    const auto xdg = environment_variable("XDG_CONFIG_HOME");
    if (xdg && !xdg->empty()) {
        return *xdg;
    }
    return home_dir() / ".config";
}

std::filesystem::path default_save_game_dir() {
    const std::filesystem::path game_folders = std::filesystem::path("FactoryGame") / "Saved" / "SaveGames";
    if (const auto local_app_data = environment_variable("LOCALAPPDATA")) {
        return std::filesystem::path(*local_app_data) / game_folders;
    }
    const auto home = home_dir();
    if (home.empty()) {
        return game_folders;
    }
    return home / ".config" / "Epic" / game_folders;
}

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    return path.string();
}

}  // namespace vq::platform
