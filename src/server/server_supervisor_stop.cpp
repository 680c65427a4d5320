// The stopping half of the server supervisor: the stop (graceful, else its process tree), the
// requested restart, the maintenance hold and the adoption of a server found running at start-up.

#include <algorithm>
#include <cassert>
#include <string_view>
#include <utility>

#include "platform/paths.h"
#include "server/server_api.h"
#include "server/server_identity.h"
#include "server/server_supervisor.h"

namespace vq {

// ---------------------------------------------------------------------------------------------
// Stop and restart
// ---------------------------------------------------------------------------------------------

ServerSupervisor::StopScope ServerSupervisor::begin_stop_locked(ServerPhase phase) {
    ++state_.ticket;  // cancels every start still waiting
    enter_locked(phase);
    state_.manual_stop_requested = true;
    for (const auto& runner : state_.live_runners) {
        runner->stopped_by_request = true;
    }
    return StopScope{state_.machine.begin_stop(), state_.live_runners, state_.adopted,
                     state_.adopted ? state_.adopted_server : std::nullopt};
}

void ServerSupervisor::join_stop_locked() {
    ++state_.ticket;  // a restart whose stop this joins does not start again
    state_.manual_stop_requested = true;
    if (state_.machine.is(ServerPhase::Restarting)) {
        enter_locked(ServerPhase::Stopping);
    }
}

void ServerSupervisor::end_processes(const StopScope& scope, bool show_stopped) {
    // However the stop goes, it ends here: the stop no longer counts as running, and only what it
    // was made for is forgotten (a server launched since belongs to a newer start).
    struct StopEnd {
        ServerSupervisor& self;
        const StopScope& scope;
        ~StopEnd() {
            std::lock_guard lock(self.state_mutex_);
            auto& state = self.state_;
            const bool newer =
                std::any_of(state.live_runners.begin(), state.live_runners.end(), [&](const auto& r) {
                    return r->process != nullptr && r->process == state.server_process &&
                           std::find(scope.runners.begin(), scope.runners.end(), r) == scope.runners.end();
                });
            if (!newer) {
                state.server_process.reset();
            }
            if (scope.adopted) {
                state.adopted = false;
                state.adopted_server.reset();
            }
            state.machine.end_stop(scope.id);
            // The last stop ends the stopping phase; a restart's own stop leaves it restarting.
            if (!state.machine.stop_under_way() && state.machine.is(ServerPhase::Stopping)) {
                self.enter_locked(self.idle_phase_locked());
            }
            self.stop_ended_.notify_all();
        }
    };
    {
        StopEnd end{*this, scope};
        {
            // A runner of this stop that is launching its process right now: it is ended once it
            // runs, not before.
            std::unique_lock lock(state_mutex_);
            launched_.wait_for(lock, services_.timings.kill_timeout,
                               [this] { return state_.launching == 0; });
        }
        if (!graceful_stop(scope, !show_stopped)) {
            step(scope, StopStep::Killing);
            end_own_processes(scope);
            step(scope, StopStep::Done);
        }
    }
    if (scope.adopted) {
        report(ProgramEventKind::ServerStopped);  // no runner of ours saw it end
    }
    if (show_stopped) {
        post_stopped_ui(latest_generation());
    }
}

bool ServerSupervisor::graceful_stop(const StopScope& scope, bool restarting) {
    // The server of this stop, and how to tell that it has ended.
    std::function<bool()> ended;
    const auto process = server_process();
    if (process && !process->poll()) {
        ended = [process] { return process->poll().has_value(); };
    } else if (scope.adopted_server && still_running(*scope.adopted_server)) {
        // Not our child: its PID and start time tell whether it still runs.
        ended = [server = *scope.adopted_server] { return !still_running(server); };
    } else {
        return false;  // nothing of this stop is running
    }
    const ServerApiClient api(context_.vars, services_.timings.server_api_timeout);
    if (!api.has_token()) {
        return false;
    }
    {
        std::lock_guard lock(state_mutex_);
        if (state_.machine.graceful_stop_under_way()) {
            return false;  // a second stop while one runs ends the server at once
        }
        [[maybe_unused]] const bool stepped = state_.machine.step(scope.id, StopStep::Saving);
        assert(stepped && "a stop step the table does not allow");
    }

    if (!restarting) {
        // Start and restart stay unavailable; stop stays available to force the end.
        services_.dispatcher.post([this] {
            if (!restart_under_way() && graceful_stop_running()) {
                services_.view.set_server_controls(ServerControls::Stopping);
            }
        });
    }
    services_.log.log_message("💾 正在保存游戏...");
    const auto saved = api.call("SaveGame", Json{{"SaveName", STOP_SAVE_NAME}});
    if (!saved.ok) {
        services_.log.log_message("⚠️ 保存请求失败 (" + saved.failure + ")，改为强制停止");
        return false;
    }
    step(scope, StopStep::ShuttingDown);
    const auto shutdown = api.call("Shutdown", Json::object());
    if (!shutdown.ok) {
        services_.log.log_message("⚠️ 关闭请求失败 (" + shutdown.failure + ")，改为强制停止");
        return false;
    }
    step(scope, StopStep::WaitingForExit);
    services_.log.log_message("⏹ 正在关闭服务器...");

    using namespace std::chrono;
    const auto wait = services_.timings.shutdown_wait;
    const auto started = steady_clock::now();
    const auto note_every = std::max<milliseconds>(wait / 6, milliseconds(1));
    auto next_note = started + note_every;
    while (!ended()) {
        const auto now = steady_clock::now();
        if (now - started >= wait) {
            services_.log.log_message("⚠️ 服务器 " +
                                      std::to_string(duration_cast<seconds>(wait).count()) +
                                      " 秒内未退出，改为强制停止");
            return false;
        }
        if (now >= next_note) {
            const auto left = duration_cast<seconds>(wait - (now - started) + milliseconds(999));
            services_.log.log_message("⏳ 等待服务器退出... 剩余 " + std::to_string(left.count()) + " 秒");
            next_note += note_every;
        }
        if (!workers_.sleep_for(std::min(services_.timings.shutdown_poll, wait))) {
            return false;
        }
    }
    step(scope, StopStep::Done);
    services_.log.log_message("✅ 服务器已退出");
    return true;
}

void ServerSupervisor::end_own_processes(const StopScope& scope) {
    for (const auto& runner : scope.runners) {
        std::shared_ptr<platform::ChildProcess> process;
        {
            std::lock_guard lock(state_mutex_);
            process = runner->process;
        }
        if (process && !process->poll()) {
            process->end_tree();
            services_.log.log_message("✅ 已结束: " + context_.names.executable);
        }
    }
    if (scope.adopted_server && still_running(*scope.adopted_server)) {
        const auto& server = *scope.adopted_server;
        if (platform::end_process_tree(server.pid, services_.timings.kill_timeout)) {
            services_.log.log_message("✅ 已结束: " + platform::path_to_utf8(server.executable.filename()));
        } else {
            services_.log.log_message("❌ 无法结束服务器进程 (PID " + std::to_string(server.pid) + ")");
        }
    }
}

bool ServerSupervisor::adopted_server_running() const {
    std::optional<platform::ProcessIdentity> server;
    {
        std::lock_guard lock(state_mutex_);
        server = state_.adopted_server;
    }
    return server && still_running(*server);
}

void ServerSupervisor::wait_for_stops_to_end() {
    std::unique_lock lock(state_mutex_);
    stop_ended_.wait(lock, [this] { return !state_.machine.stop_under_way(); });
}

std::optional<ServerSupervisor::StopScope> ServerSupervisor::begin_or_join_stop(Origin origin) {
    StopScope scope;
    Decision decision;
    {
        std::lock_guard lock(state_mutex_);
        decision = decide_locked(Intent::Stop, origin);
        if (decision.action == Action::JoinStop) {
            join_stop_locked();
        } else {
            scope = begin_stop_locked(ServerPhase::Stopping);
        }
    }
    if (decision.action == Action::JoinStop) {
        services_.log.log_message(decision.reason);
        return std::nullopt;
    }
    services_.log.log_message(">>> 正在停止服务器...");
    return scope;
}

void ServerSupervisor::stop_server(Origin origin) {
    if (const auto scope = begin_or_join_stop(origin)) {
        end_processes(*scope);
    } else {
        wait_for_stops_to_end();
    }
}

void ServerSupervisor::request_stop_server(Origin origin) {
    const auto scope = begin_or_join_stop(origin);
    if (!scope) {
        return;
    }
    workers_.spawn([this, scope = *scope] {
        try {
            end_processes(scope);
        } catch (...) {
            // Every failure is logged inside; nothing else may leave a worker.
        }
    });
}

void ServerSupervisor::restart_server(Origin origin) {
    if (const char* reason = restart(Intent::Restart, origin, true)) {
        tell_refusal(origin, reason);
    }
}

const char* ServerSupervisor::restart_for_service(Origin origin, const std::string& announce) {
    return restart(Intent::ServiceRestart, origin, false, [&] {
        services_.log.log_message(announce);
        return true;
    });
}

void ServerSupervisor::restart_hung_server(std::chrono::minutes silent_for) {
    const char* reason = restart(Intent::ServiceRestart, Origin::HangRestart, false, [&] {
        services_.log.log_message("⚠️ 服务器 " + std::to_string(silent_for.count()) +
                                  " 分钟无响应，正在重启");
        report(ProgramEventKind::ServerHung);
        if (!crash_loop_reached()) {
            return true;
        }
        services_.log.log_message(CRASH_LOOP_TEXT);
        report(ProgramEventKind::CrashLoop);
        {
            std::lock_guard lock(state_mutex_);
            set_desired_locked(DesiredState::Stopped, Origin::HangRestart);
        }
        request_stop_server(Origin::HangRestart);  // a hung server is of no use running; it is left stopped
        return false;
    });
    // A server that ended or is being stopped meanwhile: its end is handled as any other. Work
    // holding it is said once (the hang watch tells a hang once per start).
    if (reason != nullptr && std::string_view(reason) == RESTART_HELD_TEXT) {
        services_.log.log_message(std::string("ℹ️ 无响应重启已跳过: ") + reason);
    }
}

const char* ServerSupervisor::restart(Intent intent, Origin origin, bool count_afresh,
                                      const std::function<bool()>& before) {
    {
        std::lock_guard lock(state_mutex_);
        const Decision decision =
            decide(decision_phase_locked(), state_.holds > 0, state_.desired, intent, origin);
        if (decision.action != Action::BeginRestart) {
            return decision.reason;
        }
    }
    if (before && !before()) {
        return nullptr;
    }
    StopScope scope;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(state_mutex_);
        const Decision decision = decide_locked(intent, origin);  // again: a stop or a hold may have come
        if (decision.action != Action::BeginRestart) {
            return decision.reason;
        }
        scope = begin_stop_locked(ServerPhase::Restarting);
        ticket = ++state_.ticket;
    }
    services_.log.log_message(">>> 重启服务器...");
    report(ProgramEventKind::ServerRestarted);
    services_.log.log_message(">>> 正在停止服务器...");
    // The buttons go straight from running to restarting: start stays unavailable during the
    // pause, so that it cannot launch a server beside the one the restart will launch.
    services_.dispatcher.post([this, ticket] {
        if (holds_ticket(ticket)) {
            services_.view.set_server_controls(ServerControls::Restarting);
        }
    });
    workers_.spawn([this, scope, ticket, origin, count_afresh] {
        try {
            end_processes(scope, false);
            wait_until_reported(scope);  // the old server's exit is logged before the new start
        } catch (...) {
            // As above: failures are logged where they happen.
        }
        // The pause runs on the dispatcher's clock, and the start on the interface thread.
        services_.dispatcher.post_delayed(
            services_.timings.restart_pause, [this, ticket, origin, count_afresh] {
                if (!holds_ticket(ticket)) {
                    return;  // a stop, a start or a hold came in between and has shown its own state
                }
                if (!launch(origin, ticket, count_afresh)) {
                    bool still_ours = false;
                    {
                        std::lock_guard lock(state_mutex_);
                        still_ours = state_.ticket == ticket;
                        if (still_ours) {
                            enter_locked(settled_phase_locked());
                        }
                    }
                    if (still_ours) {
                        set_stopped_ui();
                    }
                }
            });
    });
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Maintenance hold and adoption
// ---------------------------------------------------------------------------------------------

bool ServerSupervisor::take_hold_locked() {
    ++state_.holds;
    ++state_.ticket;  // an automatic restart or a restart's start still to come will not happen
    switch (state_.machine.phase()) {
        case ServerPhase::Stopped:
        case ServerPhase::WaitingToRestart:
            enter_locked(ServerPhase::HeldForMaintenance);
            return false;
        case ServerPhase::Restarting:
            // Its stop, when still under way, goes on as a plain stop.
            enter_locked(settled_phase_locked());
            return true;
        default:
            return false;  // a server running or starting goes on; a stop goes on and ends held
    }
}

MaintenanceHold ServerSupervisor::take_maintenance_hold() {
    bool restart_cancelled = false;
    {
        std::lock_guard lock(state_mutex_);
        restart_cancelled = take_hold_locked();
    }
    if (restart_cancelled) {
        services_.log.log_message(MAINTENANCE_TEXT);
        post_stopped_ui(latest_generation());
    }
    return MaintenanceHold([this] { release_maintenance_hold(); });
}

bool ServerSupervisor::lease_would_stop() const {
    std::lock_guard lock(state_mutex_);
    const auto phase = decision_phase_locked();
    return decide(phase, state_.holds > 0, state_.desired, Intent::Lease, Origin::Unattended).action ==
           Action::StopForLease;
}

MaintenanceHold ServerSupervisor::take_lease(Origin origin, bool* stopped) {
    Decision decision;
    StopScope scope;
    bool restart_cancelled = false;
    {
        std::lock_guard lock(state_mutex_);
        decision = decide_locked(Intent::Lease, origin);
        restart_cancelled = take_hold_locked();
        if (decision.action == Action::StopForLease && !state_.machine.stop_under_way()) {
            scope = begin_stop_locked(ServerPhase::Stopping);
        } else if (decision.action == Action::StopForLease) {
            decision.action = Action::JoinForLease;  // the restart's own stop ends it
        }
    }
    // Made now, so that a failure below still lets go of the hold.
    MaintenanceHold hold([this] { release_maintenance_hold(); });
    if (stopped != nullptr) {
        *stopped = decision.action == Action::StopForLease || decision.action == Action::JoinForLease;
    }
    if (restart_cancelled && decision.action != Action::StopForLease) {
        post_stopped_ui(latest_generation());
    }
    switch (decision.action) {
        case Action::StopForLease:
            services_.log.log_message(">>> 正在停止服务器...");
            end_processes(scope);
            break;
        case Action::JoinForLease:
            wait_for_stops_to_end();
            break;
        default:
            break;
    }
    return hold;
}

void ServerSupervisor::release_maintenance_hold() {
    bool last = false;
    {
        std::lock_guard lock(state_mutex_);
        last = --state_.holds == 0;
        if (last && state_.machine.is(ServerPhase::HeldForMaintenance)) {
            enter_locked(ServerPhase::Stopped);
        }
    }
    if (last) {
        services_.dispatcher.post([this] { return_to_desired_state(); });
    }
}

void ServerSupervisor::return_to_desired_state() {
    Origin origin = Origin::Unattended;
    {
        std::lock_guard lock(state_mutex_);
        if (state_.holds > 0 || state_.desired != DesiredState::Run) {
            return;
        }
        const auto phase = decision_phase_locked();
        if (phase != ServerPhase::Stopped && phase != ServerPhase::HeldForMaintenance &&
            phase != ServerPhase::WaitingToRestart) {
            return;  // it runs, starts or is being stopped: nothing to return to
        }
        origin = state_.desired_by;
    }
    if (context_.timetable_wants_off && context_.timetable_wants_off()) {
        services_.log.log_message(LEASE_END_TIMETABLE_OFF_TEXT);
        std::lock_guard lock(state_mutex_);
        set_desired_locked(DesiredState::Stopped, Origin::Timetable);
        return;
    }
    services_.log.log_message(origin == Origin::Timetable ? LEASE_END_TIMETABLE_START_TEXT
                                                          : LEASE_END_START_TEXT);
    launch(origin == Origin::Timetable ? Origin::Timetable : Origin::Unattended);
}

bool ServerSupervisor::maintenance_held() const {
    std::lock_guard lock(state_mutex_);
    return state_.holds > 0;
}

DesiredState ServerSupervisor::desired_state() const {
    std::lock_guard lock(state_mutex_);
    return state_.desired;
}

void ServerSupervisor::adopt_running_server() {
    const auto paths = get_paths();
    if (!paths) {
        return;
    }
    const auto search =
        find_server_to_adopt(server_record_file(), paths->server_dir, context_.names.image_names);
    for (const auto& other : search.elsewhere) {
        services_.log.log_message(
            "ℹ️ 另一目录中的同名服务器正在运行，不接管也不停止它: " +
            platform::path_to_utf8(other.executable) + " (PID " + std::to_string(other.pid) + ")");
    }
    if (!search.ours) {
        return;
    }
    {
        std::lock_guard lock(state_mutex_);
        const bool idle =
            state_.machine.is(ServerPhase::Stopped) || state_.machine.is(ServerPhase::HeldForMaintenance);
        if (!idle || state_.latest_generation != 0 || state_.machine.stop_under_way() || state_.adopted) {
            return;  // something of ours has already begun
        }
        state_.adopted = true;
        state_.adopted_server = search.ours;
        set_desired_locked(DesiredState::Run, Origin::Adoption);
        enter_locked(ServerPhase::Running);
    }
    services_.log.log_message(ADOPTED_TEXT);
    services_.dispatcher.post([this] {
        if (server_adopted()) {
            set_running_ui();
        }
    });
    workers_.spawn([this] { watch_adopted_server(); });
}

void ServerSupervisor::watch_adopted_server() {
    while (workers_.sleep_for(services_.timings.adopted_server_poll)) {
        if (!server_adopted()) {
            return;  // a stop has ended it and said so
        }
        if (adopted_server_running()) {
            continue;
        }
        {
            std::lock_guard lock(state_mutex_);
            if (!state_.adopted || state_.machine.stop_under_way()) {
                return;  // a stop of it is under way and will say so
            }
            state_.adopted = false;
            state_.adopted_server.reset();
        }
        adopted_server_crashed();
        return;
    }
}

void ServerSupervisor::adopted_server_crashed() {
    // Nobody asked it to end, and its exit code is not ours to see: a crash, as for our own.
    services_.log.log_message(ADOPTED_EXIT_TEXT);
    report(ProgramEventKind::ServerCrashed);
    const auto left_stopped = [this] {
        {
            std::lock_guard lock(state_mutex_);
            set_desired_locked(DesiredState::Stopped, Origin::CrashRestart);
            if (state_.machine.is(ServerPhase::Running)) {
                enter_locked(idle_phase_locked());
            }
        }
        post_stopped_ui(latest_generation());
    };
    if (!context_.vars.get<Setting::AutoRestart>()) {
        left_stopped();
        return;
    }
    if (crash_loop_reached()) {
        services_.log.log_message(CRASH_LOOP_TEXT);
        report(ProgramEventKind::CrashLoop);
        left_stopped();
        return;
    }
    // Restarted as a runner of ours would be: the same delay, cancelled the same ways.
    auto runner = std::make_shared<Runner>();
    runner->generation = latest_generation();
    automatic_restart(runner);
}

}  // namespace vq
