#pragma once
// "Now" for everything that reads the time of day or dates, injected so tests can set it.

#include <chrono>
#include <ctime>
#include <string>

namespace vq {

class Clock {
public:
    using time_point = std::chrono::system_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
};

class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::system_clock::now(); }
};

// Local wall-clock fields of a moment.
std::tm to_local_tm(Clock::time_point moment);
// What the local wall clock reads at a moment, as seconds since 1970-01-01 00:00 of that reading
// (no time zone in it): readings compare and subtract as a wall clock does, and the difference
// to the moment's own seconds since the epoch is the zone's offset then.
long long local_wall_clock_seconds(Clock::time_point moment);
// strftime on the local time of a moment, e.g. format_local(t, "%H:%M:%S").
std::string format_local(Clock::time_point moment, const char* format);

}  // namespace vq
