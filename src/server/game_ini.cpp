#include "server/game_ini.h"

#include <stdexcept>

#include "core/json_values.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "server/output_reader.h"

namespace vq {
namespace {

// The player limit as the settings file holds it: a number in decimal, a text as it is.
std::string limit_text(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_null()) {
        return "None";
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "True" : "False";
    }
    return value.dump();
}

}  // namespace

std::string with_lf_line_ends(std::string_view text) {
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lf += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            lf += text[i];
        }
    }
    return lf;
}

std::string set_game_session_section(std::string_view text, std::string_view max_players) {
    const std::string section =
        std::string(GAME_SESSION_HEADER) + "\nMaxPlayers=" + std::string(max_players) + "\n";
    if (text.find(GAME_SESSION_HEADER) == std::string_view::npos) {
        return std::string(text) + "\n" + section;
    }
    std::string result;
    size_t at = 0;
    while (true) {
        const auto header = text.find(GAME_SESSION_HEADER, at);
        if (header == std::string_view::npos) {
            result.append(text.substr(at));
            return result;
        }
        result.append(text.substr(at, header - at));
        result.append(section);
        const auto next_section = text.find('[', header + GAME_SESSION_HEADER.size());
        if (next_section == std::string_view::npos) {
            return result;
        }
        at = next_section;
    }
}

std::filesystem::path game_ini_path(const std::filesystem::path& install_root,
                                    std::string_view platform_folder) {
    return install_root / "server" / "FactoryGame" / "Saved" / "Config" / std::string(platform_folder) /
           "Game.ini";
}

GameIniSync::GameIniSync(const ConfigStore& config, ActivityLog& log, std::string platform_folder)
    : config_(config), log_(log), platform_folder_(std::move(platform_folder)) {}

void GameIniSync::sync_game_ini() {
    const auto [install_root, max_players] = config_.read([](const Json& config) {
        // Game.ini gets the stored value as it is written (a typed count is not limited).
        const Json* limit = find_stored(config, Setting::MaxPlayers);
        return std::pair{get_setting<Setting::InstallPath>(config),
                         limit_text(limit != nullptr ? *limit : Json())};
    });
    if (install_root.empty()) {
        return;
    }
    try {
        const auto file = game_ini_path(platform::path_from_utf8(install_root), platform_folder_);
        std::filesystem::create_directories(file.parent_path());
        // Saves are made on the interface thread only, so none is under way now.
        platform::remove_unfinished_writes(file);
        std::string text;
        if (std::filesystem::exists(file)) {
            text = platform::read_file(file);
            if (decode_utf8_lossy(text) != text) {
                throw std::runtime_error(platform::path_to_utf8(file) + " is not UTF-8 text");
            }
        }
        const std::string updated = set_game_session_section(with_lf_line_ends(text), max_players);
        platform::write_file_atomically(file, platform::with_platform_line_ends(updated));
        log_.log_message("✅ Game.ini 已同步");
    } catch (const std::exception& e) {
        log_.log_message(std::string("❌ Game.ini 同步失败: ") + e.what());
    }
}

}  // namespace vq
