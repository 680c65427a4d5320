#pragma once
// A pause that ends early when the loop is asked to stop (tests end their loops this way).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace vq {

// Returns false when the stop was requested before the pause ran out.
inline bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_for(lock, stop, pause, [] { return false; });
}

}  // namespace vq
