#pragma once
// A time of day ("HH:MM") as the timetable, the daily restart and the settings table read it.

#include <optional>
#include <string_view>

namespace vq {

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    bool operator==(const TimeOfDay&) const = default;
};

// "H:M" with exactly two parts, each only decimal digits, hour 0–23, minute 0–59. One-digit
// parts pass ("7:5" is 07:05); white space around either part, Unicode spaces included, is
// ignored ("　17:00", "7 : 05").
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

}  // namespace vq
