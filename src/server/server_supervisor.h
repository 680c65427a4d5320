#pragma once
// Runs the dedicated server: starts it with the command line built from the settings fields,
// logs its output and player joins and leaves, stops it, restarts it on request, and starts it
// again after an abnormal exit unless a stop was asked for. Keeps the control buttons in step.
//
// A stop is graceful when it can be: with an API token set and a server running that was
// launched here (or found running at start-up and adopted), the server is asked to save
// ("velquarry_stop") and to shut down, and is given a while to exit by itself. When that is not
// possible, fails, or takes too long, and for a second stop that comes in meanwhile, the
// processes are ended by image name.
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
#include "server/output_reader.h"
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
};

// Abnormal exits within the crash window after which no automatic restart follows.
inline constexpr std::size_t CRASH_LOOP_EXITS = 5;
inline constexpr const char* CRASH_LOOP_TEXT =
    "⚠️ 服务器在 10 分钟内异常退出 5 次，已停止自动重启，请检查服务器日志";
// Said instead of starting while a maintenance hold is taken.
inline constexpr const char* MAINTENANCE_TEXT = "⏸ 维护中，暂不启动服务器";
// Said instead of starting while a stop is ending the server.
inline constexpr const char* STOP_RUNNING_TEXT = "⏳ 服务器正在停止，请稍后再启动";
// Said at start-up when a server left running by an earlier run is taken over.
inline constexpr const char* ADOPTED_TEXT = "ℹ️ 发现服务器已在运行，已接管";

// Who asks for a start. The person at the window is told in a box when the start cannot happen
// now; unattended starts (the web control end, the start after start-up) leave the reason in the
// log; a timetable start that a maintenance hold refused waits for the hold's end.
enum class StartOrigin { Window, Unattended, Timetable };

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

    // Interface thread. Refused (said as `origin` asks) while a maintenance hold is taken, a stop
    // runs or an adopted server runs; then checks the install root and the executable (message
    // boxes) and starts a server runner. Counts abnormal exits afresh.
    void start_server(StartOrigin origin = StartOrigin::Window);
    // Any thread but the interface thread; blocks until the server is stopped: the graceful stop
    // (up to two API calls and the shutdown wait), then if needed the processes ended by image
    // name (up to the kill time-out per name).
    void stop_server();
    // Interface thread (the stop button, the timetable, the web control end); does not block.
    // Logs and begins the stop at once (waiting starts are cancelled), ends the processes on a
    // worker.
    void request_stop_server();
    // Interface thread: the restart button. Stops on a worker, waits the restart pause, then
    // starts again on the interface thread. Until that start the buttons show the restart (only
    // stop enabled); a stop, another start or a maintenance hold meanwhile cancels the restart's
    // own start. Refused while a hold is taken.
    void restart_server(StartOrigin origin = StartOrigin::Window);
    // Interface thread: the server's API has been silent for `silent_for` while its process runs.
    // Said in the log and counted by the crash-loop guard like a crash: the server is restarted
    // (its stop saves when the API answers again, else ends the processes), or, when this
    // completes a crash loop, stopped and left so. Nothing when the server no longer runs.
    void restart_hung_server(std::chrono::minutes silent_for);

    // Any thread. Nothing starts the server until the hold (and every copy of it) has gone: a
    // crash restart or a restart waiting for its start is cancelled, starts are refused, and a
    // timetable start waits and happens when the last hold goes (unless a stop came meanwhile).
    // A hold must not outlive the supervisor.
    [[nodiscard]] MaintenanceHold take_maintenance_hold();
    bool maintenance_held() const;

    // Start-up, before anything is started: a server found running by image name (left running
    // when the program last ended) is adopted. It counts as running, a stop ends it gracefully
    // like one launched here, and its end is noticed by a look every `adopted_server_poll`.
    // Blocks for one look at the process list.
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
        int holds = 0;                         // maintenance holds taken
        int launching = 0;                     // runners between their last look at the stop and the launch
        bool timetable_start_waiting = false;  // refused by a hold; made when the last hold goes
        bool adopted = false;                  // a server found running at start-up, not yet ended
        bool manual_stop_requested = false;    // set by a stop, cleared by a start or the runner's end
        std::uint64_t latest_generation = 0;   // the runner of the latest start
        std::shared_ptr<platform::ChildProcess> server_process;
        std::vector<std::shared_ptr<Runner>> live_runners;  // launched, not yet decided
    };
    // What one stop was made for: the runners live when it began, and whether an adopted
    // server ran then.
    struct StopScope {
        std::uint64_t id = 0;  // the stop's own, for its steps
        std::vector<std::shared_ptr<Runner>> runners;
        bool adopted = false;
    };

    // The start itself; `ticket` (a delayed start) must still be the current one. False when refused
    // or when the checks failed.
    bool launch(StartOrigin origin, std::optional<std::uint64_t> ticket = std::nullopt,
                bool count_afresh = true);
    // The restart button's restart; `count_afresh` false keeps the abnormal exits counted so far.
    void restart(StartOrigin origin, bool count_afresh);
    // Why a start cannot happen now (nullptr: it can). Under state_mutex_.
    const char* start_refusal_locked(StartOrigin origin);
    void tell_refusal(StartOrigin origin, const char* reason);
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
    StopScope begin_stop();
    // Stops the server gracefully if it can, else ends the processes by image name; shows the
    // stopped state unless a restart continues. Ends the stop that `scope` began.
    void end_processes(const StopScope& scope, bool show_stopped = true);
    // Save, shutdown and the wait for the exit; true when the server ended by itself. False at
    // once when it cannot be tried (no token, no server of this stop running, another graceful
    // stop under way).
    bool graceful_stop(const StopScope& scope, bool restarting);
    void kill_by_image_names();
    bool any_image_running() const;
    void forget_runner(const Runner& runner);
    // Waits, at most the kill time-out, until the runners of `scope` have reported their server's
    // end (exit code, event), so that what follows comes after it in the log.
    void wait_until_reported(const StopScope& scope);
    bool holds_ticket(std::uint64_t ticket) const;
    bool restart_under_way() const;
    void release_maintenance_hold();
    void watch_adopted_server();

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
    State state_;                               // guarded

    std::mutex crash_mutex_;
    std::deque<Clock::time_point> crash_times_;  // guarded: at most CRASH_LOOP_EXITS, oldest first

    WorkerThreads workers_;  // last: joined before the members above go
};

}  // namespace vq
