#pragma once
// Test doubles at the seams (dispatcher, clock) and small helpers for real files and
// environment variables.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/dispatcher.h"
#include "platform/game_server_names.h"

namespace vq::test {

// The platform's server names, changed so that no process has them: a controller made in a test
// then never takes over a server that another program or test runs (it looks at start-up).
inline platform::GameServerNames unused_server_names() {
    platform::GameServerNames names = platform::game_server_names();
    names.executable += ".vq-test-unused";
    for (auto& image : names.image_names) {
        image += ".vq-test-unused";
    }
    return names;
}

// Collects posted tasks; the test runs them by hand, as the event loop would.
class ManualDispatcher final : public Dispatcher {
public:
    bool post(Task task) override;
    void post_delayed(std::chrono::milliseconds delay, Task task) override;

    // Runs every ready task in posting order, including tasks posted while running. Returns
    // how many ran.
    size_t run_pending();
    // Moves the dispatcher's own time forward; delayed tasks become ready when it passes.
    void advance(std::chrono::milliseconds by);
    size_t queued() const;
    // The delays of tasks posted with a delay that still wait, in posting order (plain posts,
    // such as the periodic status refresh, are left out).
    std::vector<std::chrono::milliseconds> waiting_delays() const;

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::chrono::milliseconds delay;
        Task task;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::chrono::milliseconds now_{0};
};

// Runs each posted task at once on the posting thread: a subscriber of an Observable then sees
// every value set, in order, on the setter's thread.
class InlineDispatcher final : public Dispatcher {
public:
    bool post(Task task) override {
        task();
        return true;
    }
    void post_delayed(std::chrono::milliseconds, Task task) override { task(); }
};

// Runs the dispatcher's posted work, as the event loop would, until `done` holds, looking again
// every few milliseconds; false when `limit` passes first.
bool run_until(ManualDispatcher& dispatcher, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(20));

// A clock that stays where the test puts it. `advance` moves the wall clock and the steady one
// alike (time passes); `set` moves the wall clock alone (the clock is set, or steps).
class FakeClock final : public Clock {
public:
    explicit FakeClock(time_point start = {}) : now_(start) {}
    time_point now() const override;
    steady_point steady_now() const override;
    void set(time_point t);
    void advance(std::chrono::seconds by);
    // A local wall-clock moment.
    static time_point local(int year, int month, int day, int hour, int minute, int second);

private:
    mutable std::mutex mutex_;
    time_point now_;
    steady_point steady_now_{};
};

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A time zone for the scope (POSIX rules, e.g. "CET-1CEST,M3.5.0,M10.5.0/3"); the C library reads
// TZ again on entry and exit.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* rules) {
        env_.emplace("TZ", rules);
        tzset();
    }
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

// Central European rules: summer time from the last Sunday of March, 02:00 → 03:00, to the last
// Sunday of October, 03:00 → 02:00.
inline constexpr const char* CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";

// Runs fn with the rights of an ordinary user, so that folder permissions apply: directly when
// the tests run unprivileged, in a forked child that drops to "nobody" when they run as root
// (as CI does). Output written by fn to stdout reaches the parent's captured stdout.
void run_without_file_rights(const std::function<void()>& fn);

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace vq::test
