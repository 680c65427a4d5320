#include "monitor/status_presenter.h"

#include <charconv>

#include "core/interruptible_sleep.h"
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

}  // namespace

StatusPresenter::StatusPresenter(const ServerStatus& status, const ThemeEngine& theme, View& view,
                                 Dispatcher& dispatcher, const Timings& timings)
    : status_(status), theme_(theme), view_(view), dispatcher_(dispatcher), timings_(timings) {}

std::string StatusPresenter::check_port_status() const {
    return json_is_truthy(*status_.server_state()) ? "开启" : "关闭";
}

std::vector<LabelUpdate> StatusPresenter::status_snapshot() const {
    std::vector<LabelUpdate> updates;
    try {
        // One reading of each field; a refresh may still mix two monitor passes.
        const auto state_holder = status_.server_state();
        const Json& state = *state_holder;
        const long long count = status_.player_count.load();
        const bool answered = json_is_truthy(state);

        updates.push_back({"cpu", one_decimal_percent(status_.cpu_usage.load()), ""});
        updates.push_back({"mem", one_decimal_percent(status_.memory_usage.load()), ""});
        const std::string port = check_port_status();
        updates.push_back({"port", port, port == "开启" ? theme_.color("success") : "gray"});
        updates.push_back(
            {"server", answered ? "运行中" : "已停止", theme_.color(answered ? "success" : "danger")});
        updates.push_back({"players", std::to_string(count), ""});
        updates.push_back({"player_list", player_list_text(state, count), ""});

        // The remaining cards read members of the state, which the API sends as an object.
        if (!state.is_object()) {
            throw std::invalid_argument("服务器状态不是对象");
        }
        const std::string phase = card_text(state, "gamePhase");
        updates.push_back({"phase", phase.empty() ? "--" : _format_game_phase(phase), ""});
        updates.push_back({"duration", _format_duration(state.value("totalGameDuration", Json(0))), ""});
        const std::string schematic = card_text(state, "activeSchematic");
        updates.push_back({"milestone", schematic.empty() ? "--" : _format_schematic(schematic), ""});
        updates.push_back({"techtier", tech_tier_text(state), ""});

        if (next_backup_time_) {
            const auto next = next_backup_time_();
            updates.push_back({"next_backup", next ? format_local(*next, "%Y-%m-%d %H:%M") : "未计划", ""});
        }
        if (next_start_display_) {
            auto next_start = next_start_display_();
            updates.insert(updates.end(), next_start.begin(), next_start.end());
        }
    } catch (...) {
        // The refresh stops at the failing step; what came before is still shown.
    }
    return updates;
}

void StatusPresenter::_safe_update_status() {
    try {
        view_.update_labels(status_snapshot());
    } catch (...) {
        // A refresh that cannot be shown is dropped; the next one comes shortly.
    }
}

void StatusPresenter::update_status_display(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            dispatcher_.post([this, alive = std::weak_ptr<int>(alive_)] {
                if (alive.lock()) {
                    _safe_update_status();
                }
            });
        } catch (...) {
            // Posting can only fail when the event loop is gone; the loop carries on regardless.
        }
        if (!sleep_unless_stopped(stop, timings_.status_refresh_interval)) {
            return;
        }
    }
}

}  // namespace vq
