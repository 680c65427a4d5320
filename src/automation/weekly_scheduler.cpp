/*
 * Keeps a list of weekly jobs, each with the moment it is next due, and runs those whose moment
 * has come. Registering a job computes its first due moment. The loop in run() then polls the
 * list: under the mutex it copies the due jobs out and moves their entries on, and it calls the
 * copies after releasing the mutex.
 */
#include "automation/weekly_scheduler.h"

#include <algorithm>
#include <stdexcept>

#include "core/interruptible_sleep.h"

namespace vq {

Clock::time_point WeeklyScheduler::next_occurrence(Clock::time_point after, int weekday, TimeOfDay time) {
    // Eight dates reach the same weekday a week on; a few more cover a time that a summer-time
    // change skips (mktime moves it an hour on).
    for (int offset = 0; offset < 15; ++offset) {
        const LocalDate date = local_date_after(after, offset);
        if (date.weekday != weekday) {
            continue;
        }
        const auto candidate = local_moment(date, time);
        // A moment equal to `after` does not count: for a job due Monday 17:00 and polled exactly
        // then, offset 0 is passed over and offset 7 is taken. Otherwise the next poll would run
        // it again.
        if (candidate > after) {
            return candidate;
        }
    }
    return after + std::chrono::hours(24 * 7);
}

void WeeklyScheduler::every(int weekday, std::string_view time_text, std::string tag, Job job) {
    if (weekday < 0 || weekday > 6) {
        throw std::invalid_argument("weekday out of range");
    }
    const auto time = parse_time_of_day(time_text);
    if (!time) {
        throw std::invalid_argument("invalid time of day: " + std::string(time_text));
    }
    Entry entry;
    entry.info = JobInfo{weekday, *time, std::move(tag), next_occurrence(clock_.now(), weekday, *time)};
    entry.job = std::move(job);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

void WeeklyScheduler::clear(std::string_view tag) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.info.tag == tag; });
}

size_t WeeklyScheduler::run_pending() {
    const auto now = clock_.now();
    std::vector<std::pair<Clock::time_point, Job>> due;
    {
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            if (entry.info.next_run <= now) {
                // The job is copied, so a clear() that comes after this block does not hold back a
                // run already collected.
                due.emplace_back(entry.info.next_run, entry.job);
                // Moved on before the job runs, so a job that throws is not due again at the next
                // poll.
                entry.info.next_run = next_occurrence(now, entry.info.weekday, entry.info.time);
            }
        }
    }
    // Earliest first; equal times keep registration order.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [when, job] : due) {
        try {
            job();
        } catch (...) {
            // A job only logs and posts; whatever it threw must not end the scheduler thread.
        }
    }
    return due.size();
}

void WeeklyScheduler::run(std::stop_token stop, std::chrono::milliseconds tick) {
    while (!stop.stop_requested()) {
        run_pending();
        // The wait starts after the jobs have returned, so a slow job delays the next poll by its
        // own length.
        sleep_unless_stopped(stop, tick);
    }
}

std::vector<WeeklyScheduler::JobInfo> WeeklyScheduler::jobs() const {
    std::lock_guard lock(mutex_);
    std::vector<JobInfo> result;
    result.reserve(entries_.size());
    for (const auto& entry : entries_) {
        result.push_back(entry.info);
    }
    return result;
}

}  // namespace vq
