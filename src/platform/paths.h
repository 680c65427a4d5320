#pragma once
// Where things are on this machine: the program's own folder, the user's folders, environment
// variables, and conversion between paths and the UTF-8 texts kept in the configuration.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

// Full path of the running executable.
std::filesystem::path executable_path();

// Value of an environment variable as UTF-8, or nothing when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

// Folder for per-user settings of this program's helpers (the Linux token key lives below it):
// $XDG_CONFIG_HOME or ~/.config on Linux, %APPDATA% on Windows.
std::filesystem::path user_config_dir();

// Default folder of the game's save games: LOCALAPPDATA\FactoryGame\Saved\SaveGames when that
// variable is set. When it is not: on Windows the relative path of the three folders, on Linux
// the folder the game uses there (~/.config/Epic/FactoryGame/Saved/SaveGames).
std::filesystem::path default_save_game_dir();

// Paths travel through the configuration file as UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vq::platform
