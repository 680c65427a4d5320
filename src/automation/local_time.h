#pragma once
// Local calendar arithmetic for the weekly timetable and the daily restart (times of day are
// core/time_of_day.h). Everything is
// local wall-clock time: "a week later" and "N days from now" step the calendar date, so a
// change to or from summer time does not shift a 17:00 job to 16:00 or 18:00.

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/time_of_day.h"

namespace vq {

// Weekday keys "monday" … "sunday" ↔ 0 … 6.
std::optional<int> weekday_index(std::string_view key);
// "Monday" … "Sunday": fixed English names, whatever the process locale says.
std::string_view english_weekday_name(int weekday_index);
// "周一" … "周日".
std::string_view chinese_weekday_name(int weekday_index);

struct LocalDate {
    int year = 0;
    int month = 0;    // 1–12
    int day = 0;      // 1–31
    int weekday = 0;  // 0 = Monday
    bool operator==(const LocalDate&) const = default;
};

// The local calendar date `days` days after the date of `moment`.
LocalDate local_date_after(Clock::time_point moment, int days);
// That date at hour:minute:00 local time.
Clock::time_point local_moment(const LocalDate& date, TimeOfDay time);
// The first moment of `date` whose local wall clock reads `time` or later: that time itself, or,
// when a change to summer time skips it that day, the first minute after the skipped hour. (A
// time that a change back to winter time repeats is the first of its two readings or the second,
// as the C library chooses: callers that must act once a day keep to one run per date.)
Clock::time_point first_local_moment_at_or_after(const LocalDate& date, TimeOfDay time);
// Seconds between two local wall-clock readings (what a wall clock shows, not elapsed time).
long long wall_clock_seconds_between(Clock::time_point from, Clock::time_point to);

// "{weekday in English} HH:MM" of a moment, e.g. "Monday 17:00".
std::string english_weekday_and_time(Clock::time_point moment);

}  // namespace vq
