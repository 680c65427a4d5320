#include "automation/timetable.h"

#include <cstdio>

#include "config/settings.h"
#include "core/json_values.h"

namespace vq {
namespace {

// The times of a day that the settings give none for.
constexpr std::string_view START_FALLBACK = default_text(Setting::UnifiedStartTime);
constexpr std::string_view END_FALLBACK = default_text(Setting::UnifiedEndTime);
// The unified times are read like a day's own, with the same rule for a value that is no text.
constexpr std::string_view UNIFIED_START_KEY = key(Setting::UnifiedStartTime);
constexpr std::string_view UNIFIED_END_KEY = key(Setting::UnifiedEndTime);

const Json& empty_record() {
    static const Json EMPTY = Json::object();
    return EMPTY;
}

// The time text a record or the settings hold under `key`; nothing when the value is not text.
std::optional<std::string> time_text(const Json& mapping, std::string_view key, std::string_view fallback) {
    if (!mapping.is_object()) {
        return std::string(fallback);
    }
    const auto it = mapping.find(key);
    if (it == mapping.end()) {
        return std::string(fallback);
    }
    if (!it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// How a value reads in a log line or a dialog entry.
std::string display_text(const std::optional<std::string>& text, const Json& mapping, std::string_view key) {
    if (text) {
        return *text;
    }
    return mapping.is_object() && mapping.contains(key) ? mapping.at(key).dump() : std::string();
}

const Json* days_of(const Json& settings) {
    const Json* days = find_stored(settings, Setting::CustomScheduleDays);
    return days != nullptr && days->is_object() ? days : nullptr;
}

std::string two_digits(long long value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%02lld", value);
    return buffer;
}

}  // namespace

Timetable::Timetable(const Services& services, ConfigStore& config, ServerActions actions)
    : services_(services), config_(config), actions_(std::move(actions)), scheduler_(services.clock) {}

Timetable::~Timetable() = default;

void Timetable::copy_timetable_settings() {
    config_.read([this](const Json& settings) {
        schedule_enabled_ = get_setting<Setting::ScheduleEnabled>(settings);
        use_unified_schedule_ = get_setting<Setting::UseUnifiedSchedule>(settings);
        return 0;
    });
}

void Timetable::start_scheduler() {
    if (!thread_.joinable()) {
        scheduler_running_ = true;
        thread_ = std::jthread(
            [this](std::stop_token stop) { scheduler_.run(stop, services_.timings.scheduler_tick); });
    }
    update_schedules();
}

void Timetable::update_schedules() {
    scheduler_.clear(TAG);
    {
        std::lock_guard lock(next_mutex_);
        slots_.clear();
    }
    if (!schedule_enabled_) {
        services_.view.update_labels({{LabelKey::ScheduleStatus, "已禁用", Tone::Muted}});
        return;
    }
    const Json settings = config_.snapshot();
    const Json* days = days_of(settings);
    const bool unified = use_unified_schedule_;
    static const Json DEFAULT_DAY = default_day_record();

    int count = 0;
    std::vector<Slot> slots;
    for (int weekday = 0; weekday < 7; ++weekday) {
        const char* key = WEEKDAY_KEYS[weekday];
        const Json& record = days && days->contains(key) ? days->at(key) : DEFAULT_DAY;
        if (!flag_member(record, "enabled", false)) {
            continue;
        }
        const Json& start_source = unified ? settings : record;
        const std::string_view start_key = unified ? UNIFIED_START_KEY : "start";
        const std::string_view end_key = unified ? UNIFIED_END_KEY : "end";
        const auto start = time_text(start_source, start_key, START_FALLBACK);
        const auto end = time_text(start_source, end_key, END_FALLBACK);
        // A day with a time that is no time of day is left out on its own; the other days and
        // the rest of start-up go on.
        if (!start || !end || !is_time_of_day(*start) || !is_time_of_day(*end)) {
            services_.log.log_message(
                "⚠️ " + std::string(chinese_weekday_name(weekday)) + " (" + key +
                ") 的定时时间无效 (启动: " + display_text(start, start_source, start_key) +
                "，关闭: " + display_text(end, start_source, end_key) + ")，该日未加入定时任务");
            continue;
        }
        scheduler_.every(weekday, *start, TAG, [this] { schedule_start_server(); });
        scheduler_.every(weekday, *end, TAG, [this] { schedule_stop_server(); });
        slots.push_back({weekday, *parse_time_of_day(*start), true});
        slots.push_back({weekday, *parse_time_of_day(*end), false});
        count += 2;
    }
    {
        std::lock_guard lock(next_mutex_);
        slots_ = std::move(slots);
    }
    services_.log.log_message("✅ 定时任务已启用 (" + std::to_string(count) + " 个)");
    services_.view.update_labels({{LabelKey::ScheduleStatus, "已启用", Tone::Good}});
}

void Timetable::schedule_start_server() {
    services_.log.log_message("⏰ 定时启动 (" + english_weekday_and_time(services_.clock.now()) + ")");
    services_.dispatcher.post([this] {
        if (actions_.start_server) {
            actions_.start_server();
        }
    });
}

void Timetable::schedule_stop_server() {
    services_.log.log_message("⏰ 定时停止 (" + english_weekday_and_time(services_.clock.now()) + ")");
    services_.dispatcher.post([this] {
        if (actions_.request_stop_server) {
            actions_.request_stop_server();
        }
    });
}

bool Timetable::stops_server_within(Clock::time_point now, std::chrono::minutes window) const {
    // A stop at this very minute counts too: it would end the server right after the restart.
    const auto whole_seconds = std::chrono::floor<std::chrono::seconds>(now);
    const auto minute_start = whole_seconds - std::chrono::seconds(to_local_tm(whole_seconds).tm_sec);
    std::lock_guard lock(next_mutex_);
    for (const Slot& slot : slots_) {
        if (!slot.starts && WeeklyScheduler::next_occurrence(minute_start - std::chrono::seconds(1),
                                                             slot.weekday, slot.time) <= now + window) {
            return true;
        }
    }
    return false;
}

bool Timetable::wants_server_off(Clock::time_point now) const {
    std::lock_guard lock(next_mutex_);
    std::optional<Clock::time_point> last_start;
    std::optional<Clock::time_point> last_stop;
    for (const Slot& slot : slots_) {
        // The slot's last occurrence up to now: the first after a week and a day ago, then on.
        auto last =
            WeeklyScheduler::next_occurrence(now - std::chrono::hours(24 * 8), slot.weekday, slot.time);
        for (auto next = WeeklyScheduler::next_occurrence(last, slot.weekday, slot.time); next <= now;
             next = WeeklyScheduler::next_occurrence(last, slot.weekday, slot.time)) {
            last = next;
        }
        auto& latest = slot.starts ? last_start : last_stop;
        if (last <= now && (!latest || last > *latest)) {
            latest = last;
        }
    }
    // At the same minute the stop runs after the start (registration order).
    return last_stop && (!last_start || *last_stop >= *last_start);
}

NextStartDisplay Timetable::_calculate_next_restart_info() {
    if (!schedule_enabled_) {
        set_next_scheduled_restart_time(std::nullopt);
        return {"--:--", Tone::Muted, "未启用定时任务", Tone::Muted};
    }
    const auto now = services_.clock.now();
    const bool unified = use_unified_schedule_;
    const auto next = config_.read([&](const Json& settings) {
        const Json* days = days_of(settings);
        std::optional<Clock::time_point> earliest;
        for (int offset = 0; offset <= 7; ++offset) {
            const LocalDate date = local_date_after(now, offset);
            const char* key = WEEKDAY_KEYS[date.weekday];
            const Json& record = days && days->contains(key) ? days->at(key) : empty_record();
            if (!flag_member(record, "enabled", false)) {
                continue;
            }
            const auto text = unified ? time_text(settings, UNIFIED_START_KEY, START_FALLBACK)
                                      : time_text(record, "start", START_FALLBACK);
            const auto time = text ? parse_time_of_day(*text) : std::nullopt;
            if (!time) {
                continue;
            }
            const auto candidate = local_moment(date, *time);
            if (candidate > now && (!earliest || candidate < *earliest)) {
                earliest = candidate;
            }
        }
        return earliest;
    });
    set_next_scheduled_restart_time(next);
    if (!next) {
        return {"无有效计划", Tone::Muted, "--", Tone::Muted};
    }
    long long seconds = std::max(0LL, wall_clock_seconds_between(now, *next));
    long long hours = seconds / 3600;
    const long long minutes = seconds % 3600 / 60;
    seconds %= 60;
    std::string countdown;
    if (hours > 24) {
        countdown = std::to_string(hours / 24) + "天 ";
        hours %= 24;
    }
    countdown += two_digits(hours) + ":" + two_digits(minutes) + ":" + two_digits(seconds);
    return {format_local(*next, "%m-%d %H:%M"), Tone::Accent, countdown, Tone::Good};
}

std::vector<ScheduleDayForm> Timetable::advanced_schedule_form() const {
    return config_.read([](const Json& settings) {
        const Json* days = days_of(settings);
        std::vector<ScheduleDayForm> rows;
        for (int weekday = 0; weekday < 7; ++weekday) {
            const char* key = WEEKDAY_KEYS[weekday];
            const Json& record = days && days->contains(key) ? days->at(key) : empty_record();
            const auto start = time_text(record, "start", START_FALLBACK);
            const auto end = time_text(record, "end", END_FALLBACK);
            rows.push_back({key, std::string(chinese_weekday_name(weekday)),
                            flag_member(record, "enabled", true), display_text(start, record, "start"),
                            display_text(end, record, "end")});
        }
        return rows;
    });
}

void Timetable::save_advanced_schedule(const std::vector<ScheduleDayForm>& rows) {
    config_.modify([&](Json& settings) {
        auto& days = stored_entry(settings, Setting::CustomScheduleDays);
        if (!days.is_object()) {
            days = Json::object();
        }
        for (const char* key : WEEKDAY_KEYS) {
            for (const auto& row : rows) {
                if (row.weekday == key) {
                    Json record = Json::object();
                    record["enabled"] = row.enabled;
                    record["start"] = row.start;
                    record["end"] = row.end;
                    days[key] = std::move(record);
                }
            }
        }
    });
    services_.view.show_message(MessageKind::Info, "成功", "已保存");
}

std::optional<Clock::time_point> Timetable::next_scheduled_restart_time() const {
    std::lock_guard lock(next_mutex_);
    return next_scheduled_restart_time_;
}

void Timetable::set_next_scheduled_restart_time(std::optional<Clock::time_point> when) {
    std::lock_guard lock(next_mutex_);
    next_scheduled_restart_time_ = when;
}

}  // namespace vq
