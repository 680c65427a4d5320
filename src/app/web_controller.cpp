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
#include "monitor/dashboard_status.h"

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

// The web control end's start, stop and restart: refused starts are told in the log, which the page shows,
// not in a box on the desktop.
void start_from_web(VelquarryServerController& controller) {
    controller.server().start_server(Origin::Web);
}
void stop_from_web(VelquarryServerController& controller) {
    controller.server().request_stop_server(Origin::Web);
}
void restart_from_web(VelquarryServerController& controller) {
    controller.server().restart_server(Origin::Web);
}

// The dashboard's "💾 立即备份".
void back_up(VelquarryServerController& controller) {
    controller.backups().manual_backup();
}

// The dashboard's texts, so the page needs no formatting of its own; a text the state could not
// give reads as "--", as on the dashboard.
nlohmann::ordered_json display_of(const DashboardStatus& shown) {
    const auto or_dashes = [](const std::optional<std::string>& text) { return text.value_or("--"); };
    nlohmann::ordered_json display = nlohmann::ordered_json::object();
    display["phase"] = or_dashes(shown.phase);
    display["duration"] = or_dashes(shown.duration);
    display["milestone"] = or_dashes(shown.milestone);
    display["techtier"] = or_dashes(shown.tech_tier);
    display["players"] = nlohmann::ordered_json(shown.player_names);
    return display;
}

// The long work under way, as the dashboard's bar shows it.
nlohmann::ordered_json progress_json(const TaskProgress& progress) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["running"] = progress.running;
    if (!progress.running) {
        return result;
    }
    result["kind"] = task_kind_name(progress.kind);
    result["title"] = task_kind_text(progress.kind);
    result["stage"] = progress.stage;
    result["unit"] = progress_unit_name(progress.unit);
    result["done"] = progress.done;
    result["total"] = progress.total;
    result["percent"] = progress_percent(progress);
    result["amount"] = progress_amount_text(progress);
    return result;
}

nlohmann::ordered_json web_status(VelquarryServerController& controller) {
    const DashboardStatus shown = read_dashboard_status(controller.server_status());
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["server_running"] = controller.server().server_running();
    result["player_count"] = shown.player_count;
    result["cpu_usage"] = shown.cpu_usage;
    result["memory_usage"] = shown.memory_usage;
    result["server_state"] = *shown.server_state;
    result["display"] = display_of(shown);
    result["progress"] = progress_json(controller.progress().current());
    return result;
}

}  // namespace

void VelquarryServerController::post_from_web(void* context, void (*command)(VelquarryServerController&)) {
    guarded("command", [context, command] {
        auto& controller = controller_of(context);
        controller.environment_.dispatcher.post([&controller, command] { command(controller); });
    });
}

void VelquarryServerController::make_web_controller() {
    web_controller_.version = VQ_WEB_CONTROLLER_VERSION;
    web_controller_.context = this;
    web_controller_.log_message = [](void* context, const char* message) {
        controller_of(context).log_.log_message(message != nullptr ? message : "");
    };
    web_controller_.start_server = [](void* context) { post_from_web(context, &start_from_web); };
    web_controller_.stop_server = [](void* context) { post_from_web(context, &stop_from_web); };
    web_controller_.restart_server = [](void* context) { post_from_web(context, &restart_from_web); };
    web_controller_.back_up = [](void* context) { post_from_web(context, &back_up); };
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
