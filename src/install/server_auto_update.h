#pragma once
// Keeps the game server on the newest build of its branch while nobody watches. When a build
// check finds a newer build and automatic updates are on, the server is updated: at once when it
// is not running, else once no player is online, or when the longest wait has passed. The update
// takes the server owner's lease ("stopped and held": the server is stopped with a save when it
// runs), backs the saves up, lets SteamCMD update and validate the branch, and checks that the new
// build is in place. When the lease ends the owner returns the server to its desired state (it
// starts a server meant to run, unless the timetable wants it off by then). A failed update is
// tried again later, with longer pauses, at most AUTO_UPDATE_MAX_TRIES times per build; never in
// a loop.
//
// The decisions run on the interface thread at every look (the status refresh); the update itself
// on a worker. Each step goes to the log, the outcome to the program's event stream.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "config/form_vars.h"
#include "core/program_event.h"
#include "core/services.h"
#include "core/task_progress.h"
#include "core/worker_threads.h"
#include "install/server_build_check.h"
#include "server/server_supervisor.h"

namespace vq {

inline constexpr int AUTO_UPDATE_MAX_TRIES = 4;
// The pause after the first failed try; it doubles with every further one.
inline constexpr std::chrono::minutes AUTO_UPDATE_FIRST_RETRY{30};
// The shortest time between two scheduled build checks.
inline constexpr std::chrono::minutes AUTO_UPDATE_SHORTEST_CHECK{10};
// Said when an install or SteamCMD's update is asked for while the automatic update runs.
inline constexpr const char* AUTO_UPDATE_RUNNING_TEXT = "⏳ 服务器正在自动更新，请稍后再试";
// After "有新版本: …" while the update waits for the players.
inline constexpr const char* AUTO_UPDATE_WAITING_NOTE = "将在玩家下线后自动更新";

struct AutoUpdateSetting {
    bool enabled = false;
    std::chrono::minutes check_every{30};
    std::chrono::minutes max_wait{60};  // zero: at once
};

class ServerAutoUpdate {
public:
    struct Context {
        FormVars& vars;  // the branch field
        ServerSupervisor& server;
        ServerBuildCheck& build_check;
        // Read at every look (interface thread).
        std::function<AutoUpdateSetting()> setting;
        // Interface thread: SteamCMD runs for something else (an install, its own update).
        std::function<bool()> steamcmd_busy;
        // Worker: one backup of the saves into the backup locations; false after a failure.
        std::function<bool()> back_up;
        // Any thread: players online, as the server's API last said; nothing while it does not
        // answer (then the update waits as if players were on).
        std::function<std::optional<int>()> players_online;
        // Where the outcomes go; nothing: nowhere.
        ProgramEvents* events = nullptr;
        // Where the update's SteamCMD run shows its progress; nothing: nowhere.
        TaskProgressBoard* progress = nullptr;
    };

    // Listens to the build check's outcomes from here on.
    ServerAutoUpdate(const Services& services, Context context);
    ~ServerAutoUpdate();  // waits for an update under way (tests; the program never gets here)
    ServerAutoUpdate(const ServerAutoUpdate&) = delete;
    ServerAutoUpdate& operator=(const ServerAutoUpdate&) = delete;

    // Interface thread, often (every status refresh): runs the scheduled build check when it is
    // due, and starts the update of a newer build when its moment has come.
    void look();
    // Interface thread: an update is under way (SteamCMD busy; installs wait).
    bool running() const { return running_; }

private:
    // A check's outcome: the newer build, if any. A failed check leaves what is known.
    void on_check_outcome(const BuildCheckOutcome& outcome);
    void start_update(const std::string& build);
    void run_update(const std::string& build, const std::string& branch, const ServerPaths& paths);
    // Interface thread, after the worker: the bookkeeping of a failure, the end of the lease (the
    // owner then returns to the desired state), and a fresh check for the dashboard.
    void finish_update(const std::string& build, const std::optional<std::string>& failure);
    void publish(ProgramEventKind kind, std::string detail);
    void wait_note(bool waiting);

    const Services services_;
    Context context_;
    bool running_ = false;  // interface thread
    // Steady time (durations).
    std::optional<Clock::steady_point> next_check_;
    bool seen_off_ = false;    // a look found it off since the last check was planned
    std::string newer_build_;  // found by the last check that worked; empty: none
    // The newer build the update waits for, and since when it waits for the players.
    std::string waiting_build_;
    std::optional<Clock::steady_point> waiting_since_;
    std::string installed_build_;              // the last build this put in place
    std::map<std::string, int> failed_tries_;  // per build
    std::optional<Clock::steady_point> retry_at_;

    WorkerThreads workers_;  // last: joined before the members above go
};

}  // namespace vq
