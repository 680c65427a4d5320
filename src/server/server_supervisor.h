#pragma once
// Runs the dedicated server: starts it with the command line built from the settings fields,
// logs its output and player joins and leaves, stops it, restarts it on request, and starts it
// again after an abnormal exit unless a stop was asked for. Keeps the control buttons in step.
//
// A stop is graceful when it can be: with an API token set and a server launched here running,
// the server is asked to save ("velquarry_stop") and to shut down, and is given a while to exit
// by itself. When that is not possible, fails, or takes too long, and for a second stop that
// comes in meanwhile, the processes are ended by image name.
//
// Automatic restarts stop after a crash loop: the fifth abnormal exit within the crash window
// is not restarted; the next start asked for from outside (button, timetable) counts afresh.
//
// A stop is bound to the processes it was made for: the exit of a server that a stop ended never
// leads to an automatic restart, even when a later start has already cleared the stop flag. A
// runner that a newer start has superseded leaves the shared flags and the buttons alone.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/config_store.h"
#include "config/form_vars.h"
#include "core/activity_log.h"
#include "core/clock.h"
#include "core/dispatcher.h"
#include "core/timings.h"
#include "core/view.h"
#include "core/worker_threads.h"
#include "platform/game_server_names.h"
#include "platform/process.h"
#include "server/output_reader.h"
#include "server/server_paths.h"

namespace vq {

// What happened to the server, for whoever keeps a record (the history).
enum class ServerEvent { Started, Stopped, Crashed, Restarted };

struct ServerSupervisorContext {
    FormVars& vars;
    const ConfigStore& config;
    ActivityLog& log;
    Dispatcher& dispatcher;
    View& view;
    Timings timings;
    std::atomic<int>& player_count;
    platform::GameServerNames names;
    const Clock& clock;
    // Any thread; must not throw. Empty: nobody keeps a record.
    std::function<void(ServerEvent)> on_event{};
};

// Abnormal exits within the crash window after which no automatic restart follows.
inline constexpr std::size_t CRASH_LOOP_EXITS = 5;
inline constexpr const char* CRASH_LOOP_TEXT =
    "⚠️ 服务器在 10 分钟内异常退出 5 次，已停止自动重启，请检查服务器日志";

class ServerSupervisor {
public:
    explicit ServerSupervisor(ServerSupervisorContext context);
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

    // Interface thread. Checks the install root and the executable (message boxes), then starts
    // a server runner. Counts abnormal exits afresh.
    void start_server();
    // Any thread; blocks while the server is stopped: the graceful stop (up to two API calls and
    // the shutdown wait), then if needed the processes ended by image name (up to the kill
    // time-out per name).
    void stop_server();
    // Interface thread: the stop button. Logs and sets the stop flags at once, ends the
    // processes on a worker.
    void request_stop_server();
    // Interface thread: the restart button. Stops on a worker, waits the restart pause, then
    // starts again on the interface thread. Until that start the buttons show the restart (only
    // stop enabled); a stop or another start meanwhile cancels the restart's own start.
    void restart_server();

    // The output reader, for the server and the SteamCMD runs: each non-empty line to
    // `handler`, player count kept. Runs on the calling worker; never throws.
    void read_subprocess_output(platform::ChildProcess& process, const LineHandler& handler);

    // The server most recently launched; kept after it ends by itself, cleared by a stop.
    std::shared_ptr<platform::ChildProcess> server_process() const;
    // A server launched here is running (set and not ended).
    bool server_running() const;
    bool manual_stop_requested() const { return manual_stop_requested_.load(); }
    bool pending_restart() const { return pending_restart_.load(); }
    bool graceful_stop_running() const { return graceful_stop_running_.load(); }

    const platform::GameServerNames& names() const { return context_.names; }

private:
    struct Runner {
        std::uint64_t generation = 0;
        std::atomic<bool> stopped_by_request{false};
    };

    // start_server without cancelling a restart under way; false when the checks refused.
    bool launch();
    // Cancels the start a restart under way would make.
    void cancel_restart();
    // The automatic restart's own start: like start_server, but the abnormal exits still count.
    void start_after_crash();
    // Counts an abnormal exit that would be restarted; true when it completes a crash loop.
    bool crash_loop_reached();
    void run_server(const std::shared_ptr<Runner>& runner, const ServerPaths& paths);
    std::vector<std::string> command_line(const ServerPaths& paths) const;
    void automatic_restart(const std::shared_ptr<Runner>& runner);
    // The end of a runner: clears the flags and shows the stopped state unless a newer start has
    // superseded it.
    void finish_runner(const Runner& runner, bool clear_stop_request);
    bool superseded(const Runner& runner) const { return runner.generation != latest_generation_.load(); }
    bool stop_requested_for(const Runner& runner) const {
        return manual_stop_requested_.load() || runner.stopped_by_request.load();
    }

    void begin_stop();
    // Stops the server gracefully if it can, else ends the processes by image name; shows the
    // stopped state unless a restart continues.
    void end_processes(bool show_stopped = true);
    // Save, shutdown and the wait for the exit; true when the server ended by itself. False at
    // once when it cannot be tried (no token, no server launched here running, another graceful
    // stop under way).
    bool graceful_stop(bool restarting);
    void kill_by_image_names();
    void mark_live_runners_stopped();
    void forget_runner(const Runner& runner);

    void report(ServerEvent event) const {
        if (context_.on_event) {
            context_.on_event(event);
        }
    }
    void set_running_ui();
    void set_stopped_ui();
    // Posts the stopped state; it is shown unless, by the time it runs, a newer start than
    // `generation` has shown the running state or a restart is under way.
    void post_stopped_ui(std::uint64_t generation);

    ServerSupervisorContext context_;

    std::atomic<bool> manual_stop_requested_{false};
    std::atomic<bool> pending_restart_{false};
    std::mutex restart_lock_;  // orders the automatic-restart decision

    mutable std::mutex state_mutex_;
    std::shared_ptr<platform::ChildProcess> server_process_;  // guarded
    std::vector<std::shared_ptr<Runner>> live_runners_;       // guarded: launched, not yet decided
    std::atomic<std::uint64_t> latest_generation_{0};
    // A restart between its stop and its start; the ticket tells its start whether it is still
    // wanted (a stop or start meanwhile moves the ticket on).
    std::atomic<bool> restarting_{false};
    std::atomic<std::uint64_t> restart_ticket_{0};

    std::atomic<bool> graceful_stop_running_{false};
    std::mutex crash_mutex_;
    std::deque<Clock::time_point> crash_times_;  // guarded: at most CRASH_LOOP_EXITS, oldest first

    WorkerThreads workers_;  // last: joined before the members above go
};

}  // namespace vq
