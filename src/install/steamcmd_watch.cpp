/*
 * Runs a thread beside the SteamCMD process that sleeps until the nearer of two deadlines and
 * kills the process tree if one passes or the run is cancelled. The output reader pushes the
 * silence deadline back through heard(). Once the output ends, end_watched_run stops the thread,
 * collects the exit code and turns a passed limit into an exception.
 */
#include "install/steamcmd_watch.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace vq {

std::string duration_text(std::chrono::milliseconds duration) {
    const auto count = duration.count();
    // Only whole units are used: 90000 ms is no whole number of minutes and becomes 90 秒, while 0
    // falls through to 毫秒.
    if (count > 0 && count % 60000 == 0) {
        return std::to_string(count / 60000) + " 分钟";
    }
    if (count > 0 && count % 1000 == 0) {
        return std::to_string(count / 1000) + " 秒";
    }
    return std::to_string(count) + " 毫秒";
}

SteamCmdWatch::SteamCmdWatch(platform::ChildProcess& process, SteamCmdLimits limits, std::stop_token cancel)
    : limits_(limits),
      last_heard_(std::chrono::steady_clock::now()),
      thread_([this, &process, cancel](std::stop_token finished) { watch(process, finished, cancel); }) {}

void SteamCmdWatch::watch(platform::ChildProcess& process, std::stop_token finished, std::stop_token cancel) {
    std::atomic<bool> cancelled{false};
    // Registered before the lock is taken: it runs here at once when the cancel came first.
    const std::stop_callback on_cancel(cancel, [&] {
        // Set before locking, then notified under the lock, so the watching thread either sees the
        // flag in its check or is already waiting and gets woken.
        cancelled = true;
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    const auto started = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (true) {
        if (cancelled) {
            outcome_ = Outcome::Cancelled;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto overall_end = started + limits_.overall;
        const auto silence_end = last_heard_ + limits_.silence;
        // Checked before the silence limit, so a run past both is reported as over time.
        if (now >= overall_end) {
            outcome_ = Outcome::TimeLimit;
            break;
        }
        if (now >= silence_end) {
            outcome_ = Outcome::Silent;
            break;
        }
        // heard() does not wake this wait; the loop works out the deadline afresh instead. With 60
        // s of silence allowed and a line at 50 s, it wakes at 60 s and waits on until 110 s.
        changed_.wait_until(lock, finished, std::min(overall_end, silence_end),
                            [&] { return cancelled.load(); });
        // The output ended first: the outcome stays Finished and the process is not killed.
        if (finished.stop_requested()) {
            return;
        }
    }
    // Released first, so that heard() is not held up while the processes are being ended.
    lock.unlock();
    process.end_tree();
}

void SteamCmdWatch::heard() {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    last_heard_ = now;
}

SteamCmdWatch::Outcome SteamCmdWatch::finish() {
    // After the first join the thread is no longer joinable, so later calls, the destructor's
    // included, just return the stored outcome.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    return outcome_;
}

std::string SteamCmdWatch::failure_text(Outcome outcome) const {
    switch (outcome) {
        case Outcome::Silent:
            return "SteamCMD " + duration_text(limits_.silence) + "无任何输出，已将其结束";
        case Outcome::TimeLimit:
            return "SteamCMD 超过 " + duration_text(limits_.overall) + "仍未结束，已将其结束";
        case Outcome::Finished:
        case Outcome::Cancelled:
            break;
    }
    return {};
}

int end_watched_run(SteamCmdWatch& watch, platform::ChildProcess& process) {
    // The watch is joined before the wait, so its thread no longer touches the process from here
    // on. A cancelled run has no failure text and returns its exit code.
    const auto outcome = watch.finish();
    const int exit_code = process.wait();
    const std::string failure = watch.failure_text(outcome);
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    return exit_code;
}

}  // namespace vq
