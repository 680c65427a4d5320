#pragma once
// What may be asked of the server's owner (the supervisor), by whom, and the one table that
// decides what each request does in each phase. Every source of starts and stops sends an intent
// with its origin; none of them looks at whether the server runs to decide for itself. A new
// source is a new origin here; a new kind of request is a new column of the table.
//
// The owner keeps a desired state, run or stopped. A start, a person's restart and an adopted
// server set it to run; a stop sets it to stopped; a crash loop gives it up (stopped). Crashes,
// hangs, daily restarts and the work that takes a lease never change it: they serve it.
//
// How requests combine (the merges):
// - A second stop during a stop joins the first: it never becomes a kill. The one exception is
//   the person at the desktop pressing stop again while the first stop waits for the exit (the
//   stop button stays available during that wait precisely to force the end).
// - A stop during a start ends that start under the stop's own save rules (a server that has not
//   launched yet is not launched; one launched meanwhile is stopped like any other).
// - A start during a stop is refused with a line; the stop has the last word. A start while work
//   holds the server's files is refused now, but makes the desired state "run": the server starts
//   when the last lease ends.
// - A start while the server starts or runs does nothing more (said in the log): there is never a
//   second server process.
// - A restart on the server's behalf (daily restart, hang restart) happens only to a server that
//   runs and is meant to run, with no work holding it; otherwise it is refused with a line and
//   counts for nothing (not towards the crash loop either).
// - A lease ("stopped and held", for an install, an update, the automatic update, a restore, the
//   program's own update) stops a server that runs or starts, with a save, joins a stop under way,
//   cancels a crash restart or a restart's start still waiting, and keeps the desired state. When
//   the last lease ends the owner returns to the desired state: it starts the server only when it
//   is meant to run and the timetable does not want it off.

#include <optional>
#include <string_view>

#include "server/server_phase.h"

namespace vq {

// Who asks. The person at the desktop (window, tray) is told in a message box when a start cannot
// happen now; every other origin leaves its reason in the log only.
enum class Origin {
    Window,        // the header's buttons
    Tray,          // the tray menu
    Web,           // the web control end
    Timetable,     // the weekly timetable's start and stop
    AutoStart,     // the start after the program's own start-up, when configured
    DailyRestart,  // the daily restart
    HangRestart,   // the restart of a server whose API has gone silent
    CrashRestart,  // the automatic restart after an abnormal exit
    AutoUpdate,    // the automatic server update's lease
    Install,       // an install, update, validation or removal of the server's files
    Restore,       // a backup's restore
    SelfUpdate,    // the program's own update
    Adoption,      // a server of this install found running at start-up
    Unattended,    // any other unattended request (tests, tools)
};

enum class Intent {
    Start,
    Stop,
    Restart,         // a person's (or the web end's) restart: stop with a save, then start
    ServiceRestart,  // a restart on the server's behalf: daily restart, hang restart
    Lease,           // work on the server's files asks for "stopped and held"
};

enum class DesiredState { Stopped, Run };

enum class Action {
    Launch,        // start a server runner now
    AlreadyThere,  // nothing more to do; the reason is said in the log
    BeginStop,     // begin a stop (with a save when the API answers)
    JoinStop,      // a stop is under way: this request waits for it and changes nothing in it
    ForceStop,     // a person's second stop: the processes are ended at once
    BeginRestart,  // stop with a save, pause, start
    Refuse,        // nothing happens; the reason is said
    StopForLease,  // hold, then stop with a save and wait for the end
    JoinForLease,  // hold, then wait for the stop under way
    HoldOnly,      // hold; nothing of ours runs
};

struct Decision {
    Action action = Action::Refuse;
    // What is said (the log, and a box for the person at the desktop) for AlreadyThere, JoinStop
    // and Refuse; nullptr otherwise.
    const char* reason = nullptr;
    // The desired state from now on; nothing: unchanged.
    std::optional<DesiredState> desired{};
    bool operator==(const Decision&) const = default;
};

// Said instead of starting while work holds the server's files.
inline constexpr const char* MAINTENANCE_TEXT = "⏸ 维护中，暂不启动服务器";
// Said instead of starting while a stop is ending the server.
inline constexpr const char* STOP_RUNNING_TEXT = "⏳ 服务器正在停止，请稍后再启动";
inline constexpr const char* ALREADY_RUNNING_TEXT = "ℹ️ 服务器已在运行";
inline constexpr const char* ALREADY_STARTING_TEXT = "ℹ️ 服务器正在启动";
inline constexpr const char* STOP_JOINED_TEXT = "ℹ️ 服务器正在停止，不再重复停止";
inline constexpr const char* RESTART_NOT_RUNNING_TEXT = "服务器未运行";
inline constexpr const char* RESTART_HELD_TEXT = "维护中";
inline constexpr const char* RESTART_STOPPING_TEXT = "服务器正在停止";
inline constexpr const char* RESTART_NOT_WANTED_TEXT = "服务器应保持停止";

// The person at the desktop, who sees a box for a refused start.
bool is_person(Origin origin);
std::string_view origin_name(Origin origin);
std::string_view intent_name(Intent intent);

// The table. `held`: work holds the server's files (a lease or a hold is taken). `desired`: the
// owner's desired state before the request.
Decision decide(ServerPhase phase, bool held, DesiredState desired, Intent intent, Origin origin);

}  // namespace vq
