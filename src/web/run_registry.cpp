#include "web/run_registry.h"

#include <algorithm>

namespace vq::web {

RunRegistry::Call::Call(RunRegistry& registry) : registry_(registry) {
    std::lock_guard lock(registry_.mutex_);
    ++registry_.starting_;
}

bool RunRegistry::Call::enlist(std::function<void()> stop) {
    std::lock_guard lock(registry_.mutex_);
    --registry_.starting_;
    enlisted_ = true;
    if (registry_.stop_pending_) {
        registry_.stop_pending_ = false;
        stopped_ = true;
        withdrawn_ = true;
        return false;
    }
    id_ = registry_.next_id_++;
    registry_.serving_.push_back({id_, std::move(stop), false});
    return true;
}

void RunRegistry::Call::withdraw() {
    std::lock_guard lock(registry_.mutex_);
    if (!enlisted_ || withdrawn_) {
        return;
    }
    withdrawn_ = true;
    const auto it = std::find_if(registry_.serving_.begin(), registry_.serving_.end(),
                                 [this](const Serving& serving) { return serving.id == id_; });
    if (it != registry_.serving_.end()) {
        stopped_ = it->stopped;
        registry_.serving_.erase(it);
    }
    if (!stopped_) {
        ++registry_.ending_on_their_own_;
    }
}

RunRegistry::Call::~Call() {
    withdraw();
    std::lock_guard lock(registry_.mutex_);
    if (!enlisted_) {
        // Ended before it could serve: a shutdown kept for it has done its work.
        --registry_.starting_;
        registry_.stop_pending_ = false;
    } else if (!stopped_) {
        --registry_.ending_on_their_own_;
    }
}

void RunRegistry::shutdown() {
    // Under the lock: a run cannot withdraw (and its server go) while it is being stopped.
    std::lock_guard lock(mutex_);
    bool stopped_one = false;
    for (Serving& serving : serving_) {
        if (!serving.stopped) {
            serving.stopped = true;
            serving.stop();
            stopped_one = true;
        }
    }
    if (!stopped_one && (starting_ > 0 || ending_on_their_own_ == 0)) {
        stop_pending_ = true;
    }
}

}  // namespace vq::web
