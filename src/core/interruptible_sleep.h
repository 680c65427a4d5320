#pragma once
// A pause that ends early when the loop or worker is asked to stop (owners and tests end their
// threads this way).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vq {

// Returns false when the stop was requested, before or during the pause.
inline bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate never holds: only the time or the stop ends the wait, and the wait's own
    // result (the predicate's) cannot tell the two apart.
    woken.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace vq
