#pragma once
// Keeps the server's Game.ini in step with the configured player limit: after every settings
// save the section "[/Script/Engine.GameSession]" is rewritten with "MaxPlayers", the rest of the
// file staying as it was.

#include <filesystem>
#include <string>
#include <string_view>

#include "config/config_store.h"
#include "core/activity_log.h"

namespace vq {

inline constexpr std::string_view GAME_SESSION_HEADER = "[/Script/Engine.GameSession]";

// Every line-end form ("\r\n", "\r", "\n") as "\n".
std::string with_lf_line_ends(std::string_view text);

// The text with the player-limit section set: every stretch from the header up to the next "["
// (or the end) replaced by the section, or a line break and the section appended when the header
// is nowhere. Works on "\n" line ends.
std::string set_game_session_section(std::string_view text, std::string_view max_players);

// Game.ini below an install root.
std::filesystem::path game_ini_path(const std::filesystem::path& install_root,
                                    std::string_view platform_folder);

class GameIniSync {
public:
    GameIniSync(const ConfigStore& config, ActivityLog& log, std::string platform_folder);

    // Writes the saved configuration's player limit into Game.ini below the saved install root.
    // Does nothing when no install root is set. Never throws: failures become a log line.
    void sync_game_ini();

private:
    const ConfigStore& config_;
    ActivityLog& log_;
    const std::string platform_folder_;
};

}  // namespace vq
