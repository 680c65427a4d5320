#include "automation/local_time.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "config/config_store.h"

namespace vq {

std::optional<int> weekday_index(std::string_view key) {
    for (int i = 0; i < 7; ++i) {
        if (key == WEEKDAY_KEYS[i]) {
            return i;
        }
    }
    return std::nullopt;
}

std::string_view english_weekday_name(int weekday_index) {
    static constexpr std::array<std::string_view, 7> NAMES = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                              "Friday", "Saturday", "Sunday"};
    return NAMES.at(static_cast<size_t>(weekday_index));
}

std::string_view chinese_weekday_name(int weekday_index) {
    static constexpr std::array<std::string_view, 7> NAMES = {"周一", "周二", "周三", "周四",
                                                              "周五", "周六", "周日"};
    return NAMES.at(static_cast<size_t>(weekday_index));
}

LocalDate local_date_after(Clock::time_point moment, int days) {
    std::tm local = to_local_tm(moment);
    // Noon keeps the normalised date clear of any summer-time shift.
    local.tm_mday += days;
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    std::mktime(&local);
    return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, (local.tm_wday + 6) % 7};
}

Clock::time_point local_moment(const LocalDate& date, TimeOfDay time) {
    std::tm fields{};
    fields.tm_year = date.year - 1900;
    fields.tm_mon = date.month - 1;
    fields.tm_mday = date.day;
    fields.tm_hour = time.hour;
    fields.tm_min = time.minute;
    fields.tm_sec = 0;
    fields.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

Clock::time_point first_local_moment_at_or_after(const LocalDate& date, TimeOfDay time) {
    const auto moment = local_moment(date, time);
    // The date's noon exists on any day (summer-time changes happen at night).
    const long long wanted = local_wall_clock_seconds(local_moment(date, TimeOfDay{12, 0})) - 12 * 3600LL +
                             time.hour * 3600LL + time.minute * 60LL;
    if (local_wall_clock_seconds(moment) == wanted) {
        return moment;
    }
    // The time fell into a gap, and mktime moved it on by the gap's length. The wall clock rises
    // steadily around a gap, so the first whole minute that reads the time or later is found by
    // halving the three hours before the moved moment.
    using std::chrono::minutes;
    auto low = std::chrono::time_point_cast<minutes>(moment) - std::chrono::hours(3);  // reads earlier
    auto high = std::chrono::time_point_cast<minutes>(moment);                         // reads later
    if (local_wall_clock_seconds(high) < wanted) {
        high += minutes(1);
    }
    while (high - low > minutes(1)) {
        const auto middle = low + (high - low) / 2;
        (local_wall_clock_seconds(middle) >= wanted ? high : low) = middle;
    }
    return high;
}

long long wall_clock_seconds_between(Clock::time_point from, Clock::time_point to) {
    // Whole seconds of each reading; the sub-second part of `from` still counts, so that
    // 16:59:59.4 → 17:00:00 gives 0 rather than 1.
    const auto from_fraction = from - std::chrono::time_point_cast<std::chrono::seconds>(from);
    const auto to_fraction = to - std::chrono::time_point_cast<std::chrono::seconds>(to);
    const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(to_fraction - from_fraction);
    long long seconds = local_wall_clock_seconds(to) - local_wall_clock_seconds(from);
    if (fraction.count() < 0) {
        --seconds;
    }
    return seconds;
}

std::string english_weekday_and_time(Clock::time_point moment) {
    const std::tm local = to_local_tm(moment);
    std::array<char, 8> time{};
    std::snprintf(time.data(), time.size(), "%02d:%02d", local.tm_hour, local.tm_min);
    return std::string(english_weekday_name((local.tm_wday + 6) % 7)) + " " + time.data();
}

}  // namespace vq
