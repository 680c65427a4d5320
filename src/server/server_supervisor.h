#pragma once
// Runs the dedicated server: starts it with the command line built from the settings fields,
// logs its output and player joins and leaves, stops it, restarts it on request, and starts it
// again after an abnormal exit unless a stop was asked for. Keeps the control buttons in step.
//
// A stop is graceful when it can be: with an API token set and a server running that was
// launched here (or found running at start-up and adopted), the server is asked to save
// ("velquarry_stop") and to shut down, and is given a while to exit by itself. When that is not
// possible, fails, or takes too long, and for a second stop that comes in meanwhile, this
// server's own processes are ended (its process tree; never every process of its image name).
//
// The supervisor is the one owner of the server's life: every start and stop of the program comes
// here as an intent with its origin (server/server_intents.h), decided by one table against the
// phase, the holds and the desired state (run or stopped); work on the server's files takes a
// lease ("stopped and held") and the owner returns to the desired state when it ends.
//
// Automatic restarts stop after a crash loop: the fifth abnormal exit within the crash window
// is not restarted; the next start asked for from outside (button, timetable) counts afresh.
//
// What the supervisor is doing is one explicit phase (server/server_phase.h), changed only through
// the phase table, under one lock together with what may overlap with it: the maintenance holds,
// the stops under way and the start tickets. A stop cancels every start still waiting (the
// automatic restart's, the restart's own), and no start happens while a stop is ending processes
// or while work that replaces the server's files holds a maintenance hold. A stop is bound to the
// processes it was made for: the exit of a server that a stop ended never leads to an automatic
// restart, and a runner that a newer start has superseded leaves the phase and the buttons alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_store.h"
#include "config/form_vars.h"
#include "core/maintenance_hold.h"
#include "core/program_event.h"
#include "core/services.h"
#include "core/worker_threads.h"
#include "platform/game_server_names.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "server/output_reader.h"
#include "server/server_intents.h"
#include "server/server_paths.h"
#include "server/server_phase.h"

namespace vq {

// What the supervisor works with besides the services.
struct ServerSupervisorContext {
    FormVars& vars;
    const ConfigStore& config;
    std::atomic<int>& player_count;
    platform::GameServerNames names;
    // What happened to the server (started, stopped, crashed, restarted, a player joined or left,
    // with the player's name as the detail), for the program's event stream. Any thread; must not
    // throw. Empty: nobody keeps a record.
    std::function<void(ProgramEventKind, std::string detail)> on_event{};
    // Whether the timetable wants the server off now; asked when the last lease ends with the
    // server meant to run. Interface thread. Empty: never.
    std::function<bool()> timetable_wants_off{};
};

// Abnormal exits within the crash window after which no automatic restart follows.
inline constexpr std::size_t CRASH_LOOP_EXITS = 5;
inline constexpr const char* CRASH_LOOP_TEXT =
    "⚠️ 服务器在 10 分钟内异常退出 5 次，已停止自动重启，请检查服务器日志";
// Said at start-up when a server left running by an earlier run is taken over.
inline constexpr const char* ADOPTED_TEXT = "ℹ️ 发现服务器已在运行，已接管";
// Said when an adopted server has ended without being asked: its exit code cannot be known.
inline constexpr const char* ADOPTED_EXIT_TEXT = "服务器退出码: 未知";
// Said when the last lease ends and the server is meant to run.
inline constexpr const char* LEASE_END_START_TEXT = "▶ 维护结束，恢复运行服务器";
inline constexpr const char* LEASE_END_TIMETABLE_START_TEXT = "⏰ 维护结束，执行定时启动";
inline constexpr const char* LEASE_END_TIMETABLE_OFF_TEXT =
    "ℹ️ 定时任务当前要求服务器关闭，维护结束后不启动服务器";

class ServerSupervisor {
public:
    ServerSupervisor(const Services& services, ServerSupervisorContext context);
    // Wakes waiting runners and workers and joins them; a server still running is waited for.
    ~ServerSupervisor();
    ServerSupervisor(const ServerSupervisor&) = delete;
    ServerSupervisor& operator=(const ServerSupervisor&) = delete;

    // The paths below the install root of the settings field (of the saved settings before the
    // fields exist); nothing when it is empty.
    std::optional<ServerPaths> get_paths() const;
    // The same, but without an install root it first tells the user to set one ("请先设置安装根目录").
    // Interface thread.
    std::optional<ServerPaths> paths_or_ask_for_root() const;

    // Interface thread: the intents of every source (see server/server_intents.h for the table and
    // how requests combine). A refused start is said in the log, and to the person at the desktop
    // in a box; the start itself checks the install root and the executable (message boxes) and
    // starts a server runner, counting abnormal exits afresh.
    void start_server(Origin origin = Origin::Window);
    // Does not block: logs and begins the stop at once (waiting starts are cancelled), ends the
    // processes on a worker. A stop during a stop joins it (a person's second stop forces the end).
    void request_stop_server(Origin origin = Origin::Window);
    // The same, but blocks the calling thread (not the interface thread) until the stop it began
    // or joined has ended.
    void stop_server(Origin origin = Origin::Unattended);
    // A person's or the web end's restart. Stops on a worker, waits the restart pause, then starts
    // again on the interface thread. Until that start the buttons show the restart (only stop
    // enabled); a stop, another start or a hold meanwhile cancels the restart's own start.
    void restart_server(Origin origin = Origin::Window);
    // Interface thread: a restart on the server's behalf (the daily restart). `announce` is logged
    // when the restart goes ahead, before it begins. Returns why it did not (the server does not
    // run, is not meant to, is being stopped, or work holds it), nullptr when it began.
    const char* restart_for_service(Origin origin, const std::string& announce);
    // Interface thread: the server's API has been silent for `silent_for` while its process runs.
    // Said in the log and counted by the crash-loop guard like a crash: the server is restarted
    // (its stop saves when the API answers again, else ends the processes), or, when this
    // completes a crash loop, stopped and left so. Nothing when the server no longer runs or is
    // being stopped; a line, and nothing counted, while work holds it.
    void restart_hung_server(std::chrono::minutes silent_for);

    // Any thread but the interface thread: work on the server's files ("stopped and held"). Takes
    // a hold, stops the server with a save when it runs or starts (or waits for a stop under way),
    // and returns once it is down. The desired state is kept: when the last lease or hold goes, a
    // server meant to run is started again, unless the timetable wants it off. `stopped`, when
    // given, tells whether the lease had to stop the server (or wait for its stop).
    [[nodiscard]] MaintenanceHold take_lease(Origin origin, bool* stopped = nullptr);
    // Whether a lease would have to stop the server (it runs, starts or is being restarted): for
    // the question "先停止服务器?" asked before the lease is taken. Any thread.
    bool lease_would_stop() const;
    // Any thread. Nothing starts the server until the hold (and every copy of it) has gone: a
    // crash restart or a restart waiting for its start is cancelled, and starts are refused; a
    // start refused meanwhile makes the desired state "run", and the server is started when the
    // last hold goes. Unlike a lease a hold does not stop the server. A hold must not outlive the
    // supervisor.
    [[nodiscard]] MaintenanceHold take_maintenance_hold();
    bool maintenance_held() const;
    DesiredState desired_state() const;

    // Start-up, before anything is started: this install's server found running (left running
    // when the program last ended: the recorded one, else one of its image names whose executable
    // lies in the server folder; server/server_identity.h) is adopted. It counts as running, a
    // stop ends it gracefully like one launched here (else its process tree), and its end is
    // noticed by a look every `adopted_server_poll`. Same-named servers of other folders are left
    // alone and named in the log. Blocks for one look at the process list.
    void adopt_running_server();

    // The output reader, for the server and the SteamCMD runs: each non-empty line to
    // `handler`, player count kept. Runs on the calling worker; never throws.
    void read_subprocess_output(platform::ChildProcess& process, const LineHandler& handler);

    // The server most recently launched; kept after it ends by itself, cleared by a stop.
    std::shared_ptr<platform::ChildProcess> server_process() const;
    // A server launched here is running (set and not ended), or an adopted one.
    bool server_running() const;
    bool server_adopted() const;
    bool manual_stop_requested() const;
    // The automatic restart after a crash waits out its delay.
    bool pending_restart() const;
    // A stop is saving, asking for the shutdown or waiting for the exit.
    bool graceful_stop_running() const;
    // A stop is ending processes (starts are refused meanwhile).
    bool stop_running() const;
    ServerPhase phase() const;
    // Phase and step changes the table refused: none, unless the supervisor has a fault.
    std::uint64_t refused_phase_changes() const;

    const platform::GameServerNames& names() const { return context_.names; }

private:
    struct Runner {
        std::uint64_t generation = 0;
        bool stopped_by_request = false;                  // guarded by state_mutex_
        std::shared_ptr<platform::ChildProcess> process;  // guarded; set once launched
    };
    // Everything that decides whether a start may happen. Guarded by state_mutex_.
    struct State {
        ServerPhaseMachine machine;
        // Moved on by every start, stop and hold: a start decided earlier and made later (the
        // automatic restart's, the restart's own) goes ahead only while it still holds its ticket.
        std::uint64_t ticket = 0;
        int holds = 0;      // maintenance holds taken
        int launching = 0;  // runners between their last look at the stop and the launch
        DesiredState desired = DesiredState::Stopped;
        Origin desired_by = Origin::Unattended;  // who set the desired state last
        bool adopted = false;                    // a server found running at start-up, not yet ended
        std::optional<platform::ProcessIdentity> adopted_server;  // which one, while adopted
        bool manual_stop_requested = false;   // set by a stop, cleared by a start or the runner's end
        std::uint64_t latest_generation = 0;  // the runner of the latest start
        std::shared_ptr<platform::ChildProcess> server_process;
        std::vector<std::shared_ptr<Runner>> live_runners;  // launched, not yet decided
    };
    // What one stop was made for: the runners live when it began, and whether an adopted
    // server ran then.
    struct StopScope {
        std::uint64_t id = 0;  // the stop's own, for its steps
        std::vector<std::shared_ptr<Runner>> runners;
        bool adopted = false;
        std::optional<platform::ProcessIdentity> adopted_server;
    };

    // The start itself; `ticket` (a delayed start) must still be the current one. False when refused
    // or when the checks failed.
    bool launch(Origin origin, std::optional<std::uint64_t> ticket = std::nullopt, bool count_afresh = true);
    // A restart (Intent::Restart or Intent::ServiceRestart); `count_afresh` false keeps the
    // abnormal exits counted so far. `before` runs once the table has let it go ahead, before the
    // stop begins; it may turn the restart into a stop (returns false: a crash loop). Returns the
    // refusal's reason, nullptr when it began (or became a stop).
    const char* restart(Intent intent, Origin origin, bool count_afresh,
                        const std::function<bool()>& before = {});
    // The table's decision now, with the desired state it sets applied. Under state_mutex_.
    Decision decide_locked(Intent intent, Origin origin);
    // The phase the table is asked with: a restart counts as stopping while its stop runs, and as
    // waiting to restart in its pause. Under state_mutex_.
    ServerPhase decision_phase_locked() const;
    void set_desired_locked(DesiredState desired, Origin origin) {
        state_.desired = desired;
        state_.desired_by = origin;
    }
    // A hold: counted, starts still waiting cancelled, the phase held when nothing runs.
    // Returns whether a restart waiting for its start was cancelled. Under state_mutex_.
    bool take_hold_locked();
    // After the last hold: starts the server when it is meant to run. Interface thread.
    void return_to_desired_state();
    // Blocks until no stop is under way.
    void wait_for_stops_to_end();
    void tell_refusal(Origin origin, const char* reason);
    // The automatic restart's start, after the delay: like start_server, but the abnormal exits
    // still count, and a stop, start or hold since the crash cancels it.
    void restart_after_crash(const std::shared_ptr<Runner>& runner, std::uint64_t ticket);
    // The one way the phase changes (see ServerPhaseMachine::enter); a refused change stops a
    // debug build. Under state_mutex_.
    void enter_locked(ServerPhase to);
    void step(const StopScope& scope, StopStep to);
    // Where the supervisor rests when nothing runs: held while a hold is taken. Under state_mutex_.
    ServerPhase idle_phase_locked() const {
        return state_.holds > 0 ? ServerPhase::HeldForMaintenance : ServerPhase::Stopped;
    }
    // The same, but a stop still under way keeps the supervisor stopping.
    ServerPhase settled_phase_locked() const {
        return state_.machine.stop_under_way() ? ServerPhase::Stopping : idle_phase_locked();
    }
    // Counts an abnormal exit that would be restarted; true when it completes a crash loop.
    bool crash_loop_reached();
    void run_server(const std::shared_ptr<Runner>& runner, const ServerPaths& paths);
    std::shared_ptr<platform::ChildProcess> launch_process(Runner& runner, const ServerPaths& paths);
    std::vector<std::string> command_line(const ServerPaths& paths) const;
    void automatic_restart(const std::shared_ptr<Runner>& runner);
    // The server ended by itself and is not started again (a clean exit, automatic restart off, a
    // crash loop, a start error): it is no longer meant to run.
    void settle_unasked_end(const Runner& runner);
    // The end of a runner: clears the flags and shows the stopped state unless a newer start has
    // superseded it.
    void finish_runner(const Runner& runner, bool clear_stop_request);
    bool superseded_locked(const Runner& runner) const {
        return runner.generation != state_.latest_generation;
    }
    bool stop_requested_for_locked(const Runner& runner) const {
        return state_.manual_stop_requested || runner.stopped_by_request;
    }
    std::uint64_t latest_generation() const;

    // Cancels every start still waiting, marks the live runners stopped and enters `phase`
    // (stopping, or restarting); the stop counts as under way until end_processes. Under
    // state_mutex_.
    StopScope begin_stop_locked(ServerPhase phase);
    // The stop intent decided: a stop begun (its scope, "正在停止" logged), or nothing when it
    // joined the one under way (the table's line logged).
    std::optional<StopScope> begin_or_join_stop(Origin origin);
    // A stop joins the one under way: starts still waiting are cancelled (a restart's own start
    // among them), the stop itself goes on. Under state_mutex_.
    void join_stop_locked();
    // Stops the server gracefully if it can, else ends its process tree; shows the stopped state
    // unless a restart continues. Ends the stop that `scope` began.
    void end_processes(const StopScope& scope, bool show_stopped = true);
    // Save, shutdown and the wait for the exit; true when the server ended by itself. False at
    // once when it cannot be tried (no token, no server of this stop running, another graceful
    // stop under way).
    bool graceful_stop(const StopScope& scope, bool restarting);
    // Ends the process trees of the stop's own runners and of its adopted server.
    void end_own_processes(const StopScope& scope);
    bool adopted_server_running() const;
    // Where the launched server is recorded for the next run of the program.
    std::filesystem::path server_record_file() const;
    void record_launched_server(const platform::ChildProcess& process, const ServerPaths& paths);
    void forget_runner(const Runner& runner);
    // Waits, at most the kill time-out, until the runners of `scope` have reported their server's
    // end (exit code, event), so that what follows comes after it in the log.
    void wait_until_reported(const StopScope& scope);
    bool holds_ticket(std::uint64_t ticket) const;
    bool restart_under_way() const;
    void release_maintenance_hold();
    void watch_adopted_server();
    // An adopted server has ended without being asked: a crash, restarted as one.
    void adopted_server_crashed();

    void report(ProgramEventKind event, std::string detail = {}) const {
        if (context_.on_event) {
            context_.on_event(event, std::move(detail));
        }
    }
    void set_running_ui();
    void set_stopped_ui();
    // Posts the stopped state; it is shown unless, by the time it runs, a newer start than
    // `generation` has shown the running state or a restart is under way.
    void post_stopped_ui(std::uint64_t generation);

    const Services services_;
    ServerSupervisorContext context_;

    mutable std::mutex state_mutex_;
    std::condition_variable launched_;          // state_.launching went down
    std::condition_variable runner_forgotten_;  // state_.live_runners shrank
    std::condition_variable stop_ended_;        // a stop has ended
    State state_;                               // guarded

    std::mutex crash_mutex_;
    std::deque<Clock::steady_point> crash_times_;  // guarded: at most CRASH_LOOP_EXITS, oldest first

    WorkerThreads workers_;  // last: joined before the members above go
};

}  // namespace vq
