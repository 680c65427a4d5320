#include "core/activity_log.h"

#include <algorithm>
#include <iterator>

namespace vq {

ActivityLog::ActivityLog(const Clock& clock, Dispatcher& dispatcher)
    : clock_(clock), dispatcher_(dispatcher) {}

void ActivityLog::log_message(std::string_view message) noexcept {
    try {
        std::string line = "[" + format_local(clock_.now(), "%H:%M:%S") + "] ";
        line += message;

        bool post_flush = false;
        {
            std::lock_guard lock(mutex_);
            recent_.push_back(line);
            ++next_id_;
            if (recent_.size() > MAX_RECENT_LINES) {
                recent_.pop_front();
            }
            if (pending_.size() >= MAX_PENDING_LINES) {
                pending_.erase(pending_.begin(), pending_.begin() + MAX_PENDING_LINES / 2);
            }
            pending_.push_back(std::move(line));
            if (!flush_posted_) {
                flush_posted_ = true;
                post_flush = true;
            }
        }
        if (post_flush) {
            post_flush_or_clear_flag();
        }
    } catch (...) {
        // Logging must never take down its caller; a line that could not be made is dropped.
    }
}

void ActivityLog::post_flush_or_clear_flag() {
    bool posted = false;
    try {
        posted = dispatcher_.post([this] { flush_pending(); });
    } catch (...) {
        // Counted as not posted.
    }
    if (!posted) {
        // No flush is coming: the next line logged must try again, or no line would ever reach
        // the box.
        std::lock_guard lock(mutex_);
        flush_posted_ = false;
    }
}

void ActivityLog::set_sink(Sink sink) {
    sink_ = std::move(sink);
}

std::vector<std::string> ActivityLog::recent_logs(size_t count) const {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(count, recent_.size());
    return {recent_.end() - static_cast<std::ptrdiff_t>(n), recent_.end()};
}

ActivityLog::LinesAfter ActivityLog::lines_after(uint64_t after_id, size_t count) const {
    std::lock_guard lock(mutex_);
    LinesAfter result;
    result.last_id = next_id_ - 1;
    if (after_id >= result.last_id) {
        return result;
    }
    const uint64_t first_kept = next_id_ - recent_.size();
    const uint64_t newer = result.last_id - std::max(after_id, first_kept - 1);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(newer, count));
    result.lines.reserve(n);
    uint64_t id = next_id_ - n;
    for (auto line = recent_.end() - static_cast<std::ptrdiff_t>(n); line != recent_.end(); ++line) {
        result.lines.push_back({id++, *line});
    }
    result.missed = result.last_id - after_id - n;
    return result;
}

std::vector<std::string> ActivityLog::take_lines_for_new_box(size_t count) {
    std::lock_guard lock(mutex_);
    pending_.clear();
    const size_t n = std::min(count, recent_.size());
    return {recent_.end() - static_cast<std::ptrdiff_t>(n), recent_.end()};
}

void ActivityLog::flush_pending() {
    std::vector<std::string> batch;
    bool more = false;
    {
        std::lock_guard lock(mutex_);
        const auto count = static_cast<std::ptrdiff_t>(std::min(pending_.size(), MAX_LINES_PER_FLUSH));
        batch.assign(std::make_move_iterator(pending_.begin()),
                     std::make_move_iterator(pending_.begin() + count));
        pending_.erase(pending_.begin(), pending_.begin() + count);
        more = !pending_.empty();
        flush_posted_ = more;
    }
    if (more) {
        // Behind the events already queued, so input and painting get their turn in between.
        post_flush_or_clear_flag();
    }
    if (!batch.empty() && sink_) {
        try {
            sink_(batch);
        } catch (...) {
            // A failing log box is ignored; the lines stay in the ring.
        }
    }
}

}  // namespace vq
