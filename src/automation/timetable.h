#pragma once
// The weekly start/stop timetable: registers one start and one stop job per enabled weekday
// with the job scheduler, runs the scheduler thread, computes the dashboard's next-start and
// countdown texts, and holds the save logic of the per-day dialog ("高级定时设置").
//
// The jobs run on the scheduler thread and only log and post; starting and stopping the server
// happen on the interface thread through the injected ServerActions. Times are local
// wall-clock times.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automation/weekly_scheduler.h"
#include "config/config_store.h"
#include "core/services.h"

namespace vq {

// What the timetable asks of server control: its intents, which the server's owner decides on (a
// start while the server runs does nothing more). All run on the interface thread.
struct ServerActions {
    std::function<void()> start_server;
    // Does not block: the stop ends the processes on a worker.
    std::function<void()> request_stop_server;
};

// The dashboard's "下次重启:" and "剩余时间:" rows: texts and tones.
struct NextStartDisplay {
    std::string next_start_text;
    Tone next_start_tone;
    std::string countdown_text;
    Tone countdown_tone;
};

// One row of the per-day dialog.
struct ScheduleDayForm {
    std::string weekday;  // "monday" … "sunday"
    std::string label;    // "周一" … "周日"
    bool enabled = true;
    std::string start;
    std::string end;
};

class Timetable {
public:
    static constexpr const char* TAG = "custom_schedule_tasks";

    Timetable(const Services& services, ConfigStore& config, ServerActions actions);
    ~Timetable();  // ends the scheduler thread (tests; the program never gets here)
    Timetable(const Timetable&) = delete;
    Timetable& operator=(const Timetable&) = delete;

    // Interface thread. Takes schedule_enabled and use_unified_schedule from the configuration
    // (the per-day records are always read from the configuration itself).
    void copy_timetable_settings();
    // Starts the scheduler thread, then registers the jobs. Once, at start-up.
    void start_scheduler();
    // Interface thread: drops every timetable job and registers them anew; sets the status label.
    void update_schedules();

    // Bodies of the start and stop jobs (scheduler thread).
    void schedule_start_server();
    void schedule_stop_server();

    // Interface thread, every status refresh: the next scheduled start (never a restart or a
    // stop) and the time left until it.
    NextStartDisplay _calculate_next_restart_info();

    // Per-day dialog: the seven rows as the dialog shows them, and its "保存" (in memory only;
    // the file follows at the next save of the configuration).
    std::vector<ScheduleDayForm> advanced_schedule_form() const;
    void save_advanced_schedule(const std::vector<ScheduleDayForm>& rows);

    bool schedule_enabled() const { return schedule_enabled_; }
    bool use_unified_schedule() const { return use_unified_schedule_; }
    bool scheduler_running() const { return scheduler_running_; }
    std::optional<Clock::time_point> next_scheduled_restart_time() const;
    // The timetable stops the server after `now` and no later than `now + window`. False while
    // the timetable is off. Any thread.
    // A stop in the minute of `now` counts.
    bool stops_server_within(Clock::time_point now, std::chrono::minutes window) const;
    // The timetable's last start or stop up to `now` was a stop: it wants the server off now.
    // False while the timetable is off. Any thread.
    bool wants_server_off(Clock::time_point now) const;
    WeeklyScheduler& scheduler() { return scheduler_; }

private:
    void set_next_scheduled_restart_time(std::optional<Clock::time_point> when);

    const Services services_;
    ConfigStore& config_;
    const ServerActions actions_;

    std::atomic<bool> schedule_enabled_{false};
    std::atomic<bool> use_unified_schedule_{true};
    std::atomic<bool> scheduler_running_{false};
    mutable std::mutex next_mutex_;
    std::optional<Clock::time_point> next_scheduled_restart_time_;  // guarded by next_mutex_
    // The registered times, for the questions above; guarded by next_mutex_.
    struct Slot {
        int weekday = 0;
        TimeOfDay time;
        bool starts = false;  // a start, else a stop
    };
    std::vector<Slot> slots_;

    WeeklyScheduler scheduler_;
    std::jthread thread_;  // last: stopped and joined before the scheduler goes
};

}  // namespace vq
