#pragma once
// An in-process job table for weekly jobs: "every Monday at 17:00, tagged X, run this".
// The interface thread registers and clears jobs while the scheduler thread runs the due ones
// once a second; one lock keeps the table consistent, and jobs run outside it so a job may
// itself register or clear jobs.

#include <chrono>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "automation/local_time.h"
#include "core/clock.h"

namespace vq {

class WeeklyScheduler {
public:
    using Job = std::function<void()>;

    struct JobInfo {
        int weekday = 0;  // 0 = Monday
        TimeOfDay time;
        std::string tag;
        Clock::time_point next_run;
    };

    explicit WeeklyScheduler(const Clock& clock) : clock_(clock) {}

    // Registers a job on a weekday (0 = Monday) at a time of day "HH:MM" (one-digit parts
    // allowed). It first runs at the next such moment after now: today when the time is still
    // ahead. Throws std::invalid_argument for a time that is not a valid time of day.
    void every(int weekday, std::string_view time_text, std::string tag, Job job);

    // Drops every job that carries `tag`.
    void clear(std::string_view tag);

    // Runs each job whose time has come, once, on the calling thread, and moves it to its next
    // occurrence a week on (after now, so a machine that slept for weeks does not replay the
    // missed runs one by one). A job that throws is given up for this run only. Returns how many
    // jobs ran.
    size_t run_pending();

    // The scheduler thread: runs the pending jobs, waits `tick`, until stop is requested.
    void run(std::stop_token stop, std::chrono::milliseconds tick);

    std::vector<JobInfo> jobs() const;

    // The next occurrence of weekday/time strictly after `after`.
    static Clock::time_point next_occurrence(Clock::time_point after, int weekday, TimeOfDay time);

private:
    struct Entry {
        JobInfo info;
        Job job;
    };

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // guarded, in registration order
};

}  // namespace vq
