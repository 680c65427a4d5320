#pragma once
// "Now" for everything that reads the time of day or dates, and a steady "now" for everything that
// measures how long something took or waited (it never steps when the wall clock is set, the
// machine's time is synchronised or the PC wakes from sleep). Injected so tests can set both.

#include <chrono>
#include <ctime>
#include <string>

namespace vq {

class Clock {
public:
    using time_point = std::chrono::system_clock::time_point;
    using steady_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    // For durations only: compare it with itself, never with the wall clock.
    virtual steady_point steady_now() const = 0;
};

class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::system_clock::now(); }
    steady_point steady_now() const override { return std::chrono::steady_clock::now(); }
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
