#include "server/hang_watch.h"

namespace vq {

void HangWatch::forget_answers() {
    std::lock_guard lock(mutex_);
    last_answer_.reset();
}

void HangWatch::api_answered(bool answered) {
    if (!answered) {
        return;
    }
    const auto now = clock_.steady_now();
    std::lock_guard lock(mutex_);
    last_answer_ = now;
}

bool HangWatch::hung(std::chrono::minutes limit) {
    if (limit <= std::chrono::minutes::zero()) {
        return false;
    }
    const auto now = clock_.steady_now();
    std::lock_guard lock(mutex_);
    if (!last_answer_ || now - *last_answer_ < limit) {
        return false;
    }
    last_answer_.reset();  // told once; the restart's start begins afresh
    return true;
}

}  // namespace vq
