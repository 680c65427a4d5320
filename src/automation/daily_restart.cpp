#include "automation/daily_restart.h"

#include <cstdio>

#include "core/interruptible_sleep.h"

namespace vq {
namespace {

std::string time_text(TimeOfDay time) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
    return text;
}

}  // namespace

Clock::time_point next_daily_run(Clock::time_point after, TimeOfDay time,
                                 const std::optional<LocalDate>& last_run_date) {
    // Today, tomorrow, or (when today has had its run and tomorrow's time is already past, which
    // only a clock set back can make) the day after.
    for (int offset = 0; offset < 4; ++offset) {
        const LocalDate date = local_date_after(after, offset);
        if (last_run_date && date == *last_run_date) {
            continue;
        }
        const auto candidate = first_local_moment_at_or_after(date, time);
        if (candidate > after) {
            return candidate;
        }
    }
    return after + std::chrono::hours(24);
}

DailyRestart::DailyRestart(const Services& services, std::function<DailyRestartSetting()> setting,
                           DailyRestartActions actions)
    : services_(services), setting_(std::move(setting)), actions_(std::move(actions)) {}

DailyRestart::~DailyRestart() = default;

void DailyRestart::start() {
    if (thread_.joinable()) {
        return;
    }
    thread_ = std::jthread([this, tick = services_.timings.scheduler_tick](std::stop_token stop) {
        do {
            run_pending();
        } while (sleep_unless_stopped(stop, tick));
    });
}

void DailyRestart::run_pending() {
    DailyRestartSetting setting;
    try {
        setting = setting_();
    } catch (...) {
        return;  // an unreadable setting counts as unchanged; the next look reads it again
    }
    const auto now = services_.clock.now();
    std::string due_time;
    {
        std::lock_guard lock(mutex_);
        if (!setting.enabled || !setting.time) {
            applied_ = setting;
            next_run_.reset();
            return;
        }
        if (setting != applied_ || !next_run_) {
            applied_ = setting;
            next_run_ = next_daily_run(now, *setting.time, last_run_date_);
            return;
        }
        if (*next_run_ > now) {
            return;
        }
        // One run however late the look comes (a machine that slept): the next is on another date.
        // Too late, the restart is skipped: players may be on by then, expecting none.
        const auto late = now - *next_run_;
        last_run_date_ = local_date_after(*next_run_, 0);
        next_run_ = next_daily_run(now, *setting.time, last_run_date_);
        due_time = time_text(*setting.time);
        if (late > DAILY_RESTART_LATENESS) {
            services_.log.log_message(
                "⏰ 每日定时重启 (" + due_time + ") 已跳过: 已晚 " +
                std::to_string(std::chrono::duration_cast<std::chrono::minutes>(late).count()) + " 分钟");
            return;
        }
    }
    services_.dispatcher.post([this, due_time] { restart_if_sensible(due_time); });
}

std::optional<Clock::time_point> DailyRestart::next_run() const {
    std::lock_guard lock(mutex_);
    return next_run_;
}

void DailyRestart::restart_if_sensible(const std::string& time_text) {
    const std::string head = "⏰ 每日定时重启 (" + time_text + ")";
    try {
        if (actions_.timetable_stops_within &&
            actions_.timetable_stops_within(services_.clock.now(), DAILY_RESTART_TIMETABLE_WINDOW)) {
            services_.log.log_message(head + " 已跳过: 定时任务将在 30 分钟内停止服务器");
        } else if (!actions_.restart_server) {
            services_.log.log_message(head + " 已跳过: 服务器未运行");
        } else if (const char* reason = actions_.restart_server(head)) {
            services_.log.log_message(head + " 已跳过: " + reason);
        }
    } catch (const std::exception& e) {
        services_.log.log_message(head + " 失败: " + e.what());
    }
}

}  // namespace vq
