#pragma once
// The daily restart: at a time of day the running server is restarted with a save, as the
// restart button does, so that a server that has run all day starts fresh. It is skipped, with a
// log line, when the server is not running, while work holds the server for maintenance, and when
// the timetable stops the server within the next half hour anyway.
//
// The time is local wall-clock time, and the restart runs at most once per calendar date: a time
// that a change to summer time skips runs at the first minute after the gap, and a time that the
// change back repeats runs once. A restart found due more than DAILY_RESTART_LATENESS late (after
// the machine slept) is skipped with a line, and the next one keeps the time.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "automation/local_time.h"
#include "core/clock.h"
#include "core/services.h"

namespace vq {

// The timetable stopping the server this soon makes a daily restart pointless.
inline constexpr std::chrono::minutes DAILY_RESTART_TIMETABLE_WINDOW{30};
// A restart found due later than this after its time (the machine slept, say) is skipped.
inline constexpr std::chrono::minutes DAILY_RESTART_LATENESS{10};

struct DailyRestartSetting {
    bool enabled = false;
    std::optional<TimeOfDay> time;  // nothing: the setting holds no valid time of day
    bool operator==(const DailyRestartSetting&) const = default;
};

// What the daily restart asks of the rest of the program. Interface thread.
struct DailyRestartActions {
    // The timetable stops the server after `now` and no later than `now + window`.
    std::function<bool(Clock::time_point now, std::chrono::minutes window)> timetable_stops_within;
    // The server owner's restart on the server's behalf (save, stop, start): `announce` is logged
    // when it goes ahead. Returns why it did not (the server does not run or is not meant to, work
    // holds it, a stop is under way); nullptr when it began.
    std::function<const char*(const std::string& announce)> restart_server;
};

// The first moment strictly after `after` that reads `time` (or, in a summer-time gap, the first
// minute after it) on a date other than `last_run_date`.
Clock::time_point next_daily_run(Clock::time_point after, TimeOfDay time,
                                 const std::optional<LocalDate>& last_run_date);

class DailyRestart {
public:
    // `setting` is read at every look (any thread): a change applies from the next look on.
    DailyRestart(const Services& services, std::function<DailyRestartSetting()> setting,
                 DailyRestartActions actions);
    ~DailyRestart();  // ends the thread (tests; the program never gets here)
    DailyRestart(const DailyRestart&) = delete;
    DailyRestart& operator=(const DailyRestart&) = delete;

    // Starts the thread that looks at the clock every scheduler tick. Once, at start-up.
    void start();
    // One look (the thread's; tests call it): when the time has come, the restart or its skip is
    // posted to the interface thread, and the next run moves to another date.
    void run_pending();
    // The next run; nothing while the restart is off or its time is not valid.
    std::optional<Clock::time_point> next_run() const;

private:
    // Interface thread: restarts, or says why not.
    void restart_if_sensible(const std::string& time_text);

    const Services services_;
    const std::function<DailyRestartSetting()> setting_;
    const DailyRestartActions actions_;

    mutable std::mutex mutex_;
    DailyRestartSetting applied_;                // guarded: the setting next_run_ was worked out for
    std::optional<Clock::time_point> next_run_;  // guarded
    std::optional<LocalDate> last_run_date_;     // guarded

    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace vq
