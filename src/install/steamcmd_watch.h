#pragma once
// A watchdog around one SteamCMD run. SteamCMD can hang for ever (a dead connection, a login that
// never comes back) or trickle along without end; the watch ends it, with every process it
// started, when it has said nothing for the silence limit or has run for the overall limit, or
// when the run is cancelled. The run's reader tells it of every output line.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "core/timings.h"
#include "platform/process.h"

namespace vq {

struct SteamCmdLimits {
    std::chrono::milliseconds silence;  // the longest time without an output line
    std::chrono::milliseconds overall;  // the longest run
};

// The limits of an install, update or validation run.
inline SteamCmdLimits steamcmd_limits(const Timings& timings) {
    return {timings.steamcmd_silence_limit, timings.steamcmd_run_limit};
}

// "5 分钟", "90 秒", "250 毫秒".
std::string duration_text(std::chrono::milliseconds duration);

class SteamCmdWatch {
public:
    enum class Outcome { Finished, Silent, TimeLimit, Cancelled };

    // Starts watching `process`, which must outlive the watch.
    SteamCmdWatch(platform::ChildProcess& process, SteamCmdLimits limits, std::stop_token cancel = {});
    ~SteamCmdWatch() { finish(); }
    SteamCmdWatch(const SteamCmdWatch&) = delete;
    SteamCmdWatch& operator=(const SteamCmdWatch&) = delete;

    // Any thread: SteamCMD printed a line.
    void heard();
    // Called once the output has ended (more calls give the same): how the run ended.
    Outcome finish();
    // What a run the watch ended failed with; empty for a finished or cancelled run.
    std::string failure_text(Outcome outcome) const;

private:
    void watch(platform::ChildProcess& process, std::stop_token finished, std::stop_token cancel);

    const SteamCmdLimits limits_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::chrono::steady_clock::time_point last_heard_;  // guarded
    Outcome outcome_ = Outcome::Finished;               // written by the thread, read after the join
    std::jthread thread_;                               // last: started once the members above exist
};

// After the run's output has ended: its exit code; throws with the watch's text when a limit
// ended it.
int end_watched_run(SteamCmdWatch& watch, platform::ChildProcess& process);

}  // namespace vq
