#pragma once
// Whether a running server has hung: its process lives, but its API, which answered at least
// once since the server started, has not answered for a set time. A server still starting up
// (no answer yet) is never taken for hung, however long it takes.
//
// The monitor tells every query's outcome, the supervisor's events each start and end; the check
// is asked after each query. Thread-safe.

#include <chrono>
#include <mutex>
#include <optional>

#include "core/clock.h"

namespace vq {

class HangWatch {
public:
    explicit HangWatch(const Clock& clock) : clock_(clock) {}

    // A server was started or has ended: the answers of an earlier run no longer count.
    void forget_answers();
    // One query of the server's API, answered or not.
    void api_answered(bool answered);
    // True when the server answered since its start and has been silent for `limit` since (a
    // limit of zero: never). Once true, true again only after a new start and a new answer.
    bool hung(std::chrono::minutes limit);

private:
    const Clock& clock_;
    std::mutex mutex_;
    std::optional<Clock::steady_point> last_answer_;  // guarded; since the last start (steady time)
};

}  // namespace vq
