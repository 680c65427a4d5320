#include "monitor/dashboard_status.h"

#include <charconv>
#include <limits>
#include <stdexcept>

#include "core/json_values.h"
#include "monitor/status_formatters.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;

// "12.3%" whatever the process's locale: the toolkit takes LC_NUMERIC from the environment, and
// printf would then write "12,3%" under a locale with a decimal comma.
std::string one_decimal_percent(double value) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 1);
    if (error != std::errc()) {
        return "0.0%";
    }
    return std::string(text, end) + "%";
}

// A text member of the state for the phase and milestone cards: "" when absent or empty.
std::string card_text(const Json& state, const char* key) {
    const auto it = state.find(key);
    if (it == state.end() || !json_is_truthy(*it)) {
        return {};
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string(key) + " 不是文本: " + it->dump());
    }
    return it->get<std::string>();
}

std::string tech_tier_text(const Json& state) {
    const auto it = state.find("techTier");
    if (it == state.end() || !json_is_truthy(*it)) {
        return "--";
    }
    return "T" + value_text(*it);
}

// The text `make` returns, or none when the state holds something it cannot read.
template <typename Make>
std::optional<std::string> state_text(Make&& make) {
    try {
        return make();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

DashboardStatus read_dashboard_status(const ServerStatus& status) {
    DashboardStatus shown;
    shown.server_state = status.server_state();
    shown.player_count = status.player_count.load();
    shown.cpu_usage = status.cpu_usage.load();
    shown.memory_usage = status.memory_usage.load();
    const Json& state = *shown.server_state;

    const bool answered = json_is_truthy(state);
    shown.cpu = one_decimal_percent(shown.cpu_usage);
    shown.memory = one_decimal_percent(shown.memory_usage);
    shown.port = answered ? "开启" : "关闭";
    shown.port_tone = answered ? Tone::Good : Tone::Muted;
    shown.server = answered ? "运行中" : "已停止";
    shown.server_tone = answered ? Tone::Good : Tone::Bad;
    shown.players = std::to_string(shown.player_count);
    shown.player_list = state_text([&] { return player_list_text(state, shown.player_count); });
    shown.player_names = player_names(state, std::numeric_limits<std::size_t>::max());

    // The cards below read members of the state, which the API sends as an object.
    if (!state.is_object()) {
        return shown;
    }
    shown.phase = state_text([&] { return _format_game_phase(card_text(state, "gamePhase")); });
    shown.duration = state_text([&] { return _format_duration(state.value("totalGameDuration", Json(0))); });
    shown.milestone = state_text([&] { return _format_schematic(card_text(state, "activeSchematic")); });
    shown.tech_tier = state_text([&] { return tech_tier_text(state); });
    return shown;
}

}  // namespace vq
