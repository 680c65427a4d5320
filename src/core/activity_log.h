#pragma once
// The activity log: timestamped lines "[HH:MM:SS] message", the last 500 kept in memory, shown in
// the dashboard's log box. Every thread logs; the server's output alone can produce thousands
// of lines a second, so logging takes one short lock, never waits for the interface thread,
// and hands lines to the log box in batches: one posted flush at a time, each with at most
// MAX_LINES_PER_FLUSH lines, so that a flood never holds the event loop for long.
// Every line gets an id, counting up by one from 1 for a run of the program, so that a reader
// elsewhere (the web page) can ask for just what is new since the last line it has.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/dispatcher.h"

namespace vq {

class ActivityLog {
public:
    static constexpr size_t MAX_RECENT_LINES = 500;
    // Lines waiting for the log box: four times what the box keeps (5,000 lines), some 3 MB at
    // most. Reached when output comes faster than the box takes it (a flood) or the interface
    // thread stops draining; the oldest half of the waiting lines is then given up (they stay in
    // the ring while they are among its last lines). The box would have scrolled them out anyway:
    // the last lines of any flood still reach it. A larger bound only raises the peak, and the
    // heap a flood grows is not given back to the system: a 200,000-line bound left the program
    // some 35 MB larger after a million lines of output.
    static constexpr size_t MAX_PENDING_LINES = 20000;
    // The most lines one flush hands to the sink; the rest wait for the next turn of the loop.
    static constexpr size_t MAX_LINES_PER_FLUSH = 1000;
    using Sink = std::function<void(const std::vector<std::string>& lines)>;

    struct NumberedLine {
        uint64_t id;
        std::string text;
    };
    struct LinesAfter {
        std::vector<NumberedLine> lines;  // oldest first
        uint64_t last_id = 0;             // the newest line's id; 0 while nothing was logged
        // Lines after the asked-for id that are not in `lines`: they left the ring, or more
        // than `count` were new. A reader that already shows lines up to that id has a gap.
        uint64_t missed = 0;
    };

    ActivityLog(const Clock& clock, Dispatcher& dispatcher);

    // Any thread. Never throws.
    void log_message(std::string_view message) noexcept;

    // Interface thread: where flushed lines go (the main window's log box). Lines logged while
    // no sink is set stay in the ring only.
    void set_sink(Sink sink);

    // Copy of the last `count` lines, oldest first.
    std::vector<std::string> recent_logs(size_t count = MAX_RECENT_LINES) const;

    // The lines with an id above `after_id`, the newest `count` of them. An `after_id` above
    // `last_id` belongs to an earlier run of the program: nothing is newer than it.
    LinesAfter lines_after(uint64_t after_id, size_t count) const;

    // For a log box being built: the last `count` lines, and every line not yet flushed is
    // counted as shown, so the next flush does not append it a second time.
    std::vector<std::string> take_lines_for_new_box(size_t count);

private:
    void flush_pending();
    // Posts flush_pending; when the dispatcher drops it (or throws), clears flush_posted_.
    void post_flush_or_clear_flag();

    const Clock& clock_;
    Dispatcher& dispatcher_;
    Sink sink_;  // interface thread only

    mutable std::mutex mutex_;
    std::deque<std::string> recent_;   // guarded
    uint64_t next_id_ = 1;             // guarded: the id of the next line; recent_ ends just before it
    std::deque<std::string> pending_;  // guarded: logged, not yet handed to the sink
    bool flush_posted_ = false;        // guarded
};

}  // namespace vq
