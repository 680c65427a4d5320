#include "automation/local_time.h"

#include <array>
#include <cstdio>
#include <ctime>

#include "config/config_store.h"
#include "core/white_space.h"

namespace vq {
namespace {

// A whole decimal number; white space around it (Unicode spaces too) is ignored.
std::optional<int> parse_digits(std::string_view text) {
    text = trim_white_space(text);
    if (text.empty() || text.size() > 6) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

long long wall_clock_seconds(Clock::time_point moment) {
    const std::tm local = to_local_tm(moment);
    const long long days = days_from_civil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                           static_cast<unsigned>(local.tm_mday));
    return days * 86400 + local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
}

}  // namespace

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const auto hour = parse_digits(text.substr(0, colon));
    const auto minute = parse_digits(text.substr(colon + 1));
    if (!hour || !minute || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    return TimeOfDay{*hour, *minute};
}

bool validate_time_format(std::string_view text) {
    return parse_time_of_day(text).has_value();
}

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
    const long long wanted =
        days_from_civil(date.year, static_cast<unsigned>(date.month), static_cast<unsigned>(date.day)) *
            86400 +
        time.hour * 3600LL + time.minute * 60LL;
    if (wall_clock_seconds(moment) == wanted) {
        return moment;
    }
    // The time fell into a gap, and mktime moved it on by the gap's length. The wall clock rises
    // steadily around a gap, so the first whole minute that reads the time or later is found by
    // halving the three hours before the moved moment.
    using std::chrono::minutes;
    auto low = std::chrono::time_point_cast<minutes>(moment) - std::chrono::hours(3);  // reads earlier
    auto high = std::chrono::time_point_cast<minutes>(moment);                         // reads later
    if (wall_clock_seconds(high) < wanted) {
        high += minutes(1);
    }
    while (high - low > minutes(1)) {
        const auto middle = low + (high - low) / 2;
        (wall_clock_seconds(middle) >= wanted ? high : low) = middle;
    }
    return high;
}

long long wall_clock_seconds_between(Clock::time_point from, Clock::time_point to) {
    // Whole seconds of each reading; the sub-second part of `from` still counts, so that
    // 16:59:59.4 → 17:00:00 gives 0 rather than 1.
    const auto from_fraction = from - std::chrono::time_point_cast<std::chrono::seconds>(from);
    const auto to_fraction = to - std::chrono::time_point_cast<std::chrono::seconds>(to);
    const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(to_fraction - from_fraction);
    long long seconds = wall_clock_seconds(to) - wall_clock_seconds(from);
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
