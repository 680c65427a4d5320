#pragma once
// The dashboard's short texts for the server's asset paths, second counts and player list.
// Pure functions of their arguments.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// "/Game/…/GP_Final_Stage" → "Final Stage"; the project-assembly phases get their own names.
std::string _format_game_phase(std::string_view phase);

// Seconds of play as "1天2小时3分" or, under a minute, "59秒"; "--" for 0, null or "".
// Throws std::invalid_argument for any other value that is not a number.
std::string _format_duration(const nlohmann::ordered_json& seconds);

// ".../Schematic_1-2.Schematic_1-2_C" → "T1-2"; other milestones by their readable name.
std::string _format_schematic(std::string_view schematic);

// The player list under the "online players" card, from the state's connectedPlayers and the
// current player count. Throws std::invalid_argument when the list or an entry is not the kind
// the API sends (the refresh then stops there).
std::string player_list_text(const nlohmann::ordered_json& server_state, long long player_count);

// The names in the state's connectedPlayers ("name", else "playerName"), for the history: entries
// of another kind are skipped rather than refused, at most `limit` names.
std::vector<std::string> player_names(const nlohmann::ordered_json& server_state, std::size_t limit);

// Truth of a JSON value as the status texts use it: null, false, 0, "", [] and {} are empty.
bool json_is_truthy(const nlohmann::ordered_json& value);

}  // namespace vq
