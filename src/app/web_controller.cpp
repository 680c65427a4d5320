// What the web control end module may ask of the program, from its own threads. Logging and
// reading are thread-safe and answer at once; the commands go to the interface thread. Nothing
// thrown here may cross into the module's C code.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/velquarry_server_controller.h"
#include "core/json_values.h"
#include "monitor/status_formatters.h"

namespace vq {
namespace {

VelquarryServerController& controller_of(void* context) {
    return *static_cast<VelquarryServerController*>(context);
}

// Server output can hold bytes that are not UTF-8; they become U+FFFD instead of failing.
std::string to_json_text(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void hand_over(const std::string& text, VqReceiveText receive, void* receiver) {
    if (receive != nullptr) {
        receive(receiver, text.c_str());
    }
}

// Runs `work`; a failure becomes a line on standard error, never an exception into the module.
template <typename Work>
void guarded(const char* what, Work&& work) noexcept {
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web control end: %s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "web control end: %s failed\n", what);
    }
}

template <auto Command>
void post_command(void* context) {
    guarded("command", [context] {
        auto& controller = controller_of(context);
        controller.dispatcher().post([&controller] { std::invoke(Command, controller); });
    });
}

// The web control end's start and restart: refused starts are told in the log, which the page shows,
// not in a box on the desktop.
void start_from_web(VelquarryServerController& controller) {
    controller.server().start_server(StartOrigin::Unattended);
}
void restart_from_web(VelquarryServerController& controller) {
    controller.server().restart_server(StartOrigin::Unattended);
}

// The dashboard's "💾 立即备份".
void back_up(VelquarryServerController& controller) {
    controller.backups().manual_backup();
}

// A text of the state for the page; a field of an unexpected kind reads as "--", as on the dashboard.
template <typename Format>
std::string display_text(Format&& format) {
    try {
        return format();
    } catch (const std::exception&) {
        return "--";
    }
}

// The state's fields as the dashboard shows them, so the page needs no formatting of its own.
nlohmann::ordered_json display_of(const ServerGameState& state) {
    nlohmann::ordered_json display = nlohmann::ordered_json::object();
    display["phase"] = display_text([&] { return _format_game_phase(text_member(state, "gamePhase")); });
    display["duration"] = display_text(
        [&] { return _format_duration(state.value("totalGameDuration", nlohmann::ordered_json(0))); });
    display["milestone"] =
        display_text([&] { return _format_schematic(text_member(state, "activeSchematic")); });
    display["techtier"] = display_text([&] {
        const auto tier = state.value("techTier", nlohmann::ordered_json());
        return json_is_truthy(tier) ? "T" + value_text(tier) : "--";
    });
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    const auto players = state.find("connectedPlayers");
    if (players != state.end() && players->is_array()) {
        for (const auto& player : *players) {
            if (!player.is_object()) {
                continue;
            }
            auto name = player.value("name", nlohmann::ordered_json());
            if (!json_is_truthy(name)) {
                name = player.value("playerName", nlohmann::ordered_json());
            }
            if (json_is_truthy(name)) {
                names.push_back(value_text(name));
            }
        }
    }
    display["players"] = std::move(names);
    return display;
}

nlohmann::ordered_json web_status(VelquarryServerController& controller) {
    ServerStatus& status = controller.server_status();
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["server_running"] = controller.server().server_running();
    result["player_count"] = status.player_count.load();
    result["cpu_usage"] = status.cpu_usage.load();
    result["memory_usage"] = status.memory_usage.load();
    const auto state = status.server_state();
    result["server_state"] = *state;
    result["display"] = display_of(*state);
    return result;
}

}  // namespace

void VelquarryServerController::make_web_controller() {
    web_controller_.version = VQ_WEB_CONTROLLER_VERSION;
    web_controller_.context = this;
    web_controller_.log_message = [](void* context, const char* message) {
        controller_of(context).log_message(message != nullptr ? message : "");
    };
    web_controller_.start_server = &post_command<&start_from_web>;
    web_controller_.stop_server = &post_command<&VelquarryServerController::request_stop_server>;
    web_controller_.restart_server = &post_command<&restart_from_web>;
    web_controller_.back_up = &post_command<&back_up>;
    web_controller_.read_status = [](void* context, VqReceiveText receive, void* receiver) {
        guarded("read_status",
                [&] { hand_over(to_json_text(web_status(controller_of(context))), receive, receiver); });
    };
    web_controller_.read_history = [](void* context, const char* range, VqReceiveText receive,
                                      void* receiver) {
        guarded("read_history", [&] {
            const auto chosen =
                history_range_from_name(range != nullptr ? std::string_view(range) : std::string_view())
                    .value_or(HistoryRange::Day);
            const HistoryChart chart = controller_of(context).history().chart(chosen);
            hand_over(
                history_chart_json(chart).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                receive, receiver);
        });
    };
    web_controller_.read_log = [](void* context, int max_lines, VqReceiveText receive, void* receiver) {
        guarded("read_log", [&] {
            const auto count = static_cast<size_t>(std::max(max_lines, 0));
            const auto lines = controller_of(context).activity_log().recent_logs(count);
            hand_over(to_json_text(nlohmann::ordered_json(lines)), receive, receiver);
        });
    };
    web_controller_.read_log_after = [](void* context, long long after_id, int max_lines,
                                        VqReceiveText receive, void* receiver) {
        guarded("read_log_after", [&] {
            const auto after = static_cast<uint64_t>(std::max(after_id, 0LL));
            const auto count = static_cast<size_t>(std::max(max_lines, 0));
            const auto found = controller_of(context).activity_log().lines_after(after, count);
            nlohmann::ordered_json lines = nlohmann::ordered_json::array();
            for (const auto& line : found.lines) {
                lines.push_back({{"id", line.id}, {"text", line.text}});
            }
            nlohmann::ordered_json answer = nlohmann::ordered_json::object();
            answer["lines"] = std::move(lines);
            answer["last_id"] = found.last_id;
            answer["missed"] = found.missed;
            hand_over(to_json_text(answer), receive, receiver);
        });
    };
}

}  // namespace vq
