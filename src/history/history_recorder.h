#pragma once
// Records the history while the program runs: a sample of the server and the machine every
// minute, the events as they happen, and the removal of whatever is older than 30 days once an
// hour. One thread of its own owns the database; the interface asks it for charts and gets
// them back posted, so no database work ever runs on the interface thread.
//
// Minutes and hours are counted on the injected clock: each turn of the thread (every
// history_tick, or at once when a chart is asked for) compares "now" with the next due times.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "core/program_event.h"
#include "core/services.h"
#include "history/history_chart.h"
#include "history/history_store.h"

namespace vq {

inline constexpr const char* HISTORY_FILE_NAME = "velquarry_history.db";
// Events waiting for the next turn; more than this between two turns are dropped (oldest kept).
inline constexpr std::size_t HISTORY_MAX_PENDING_EVENTS = 1000;

// The history's kind of an event of the program; nothing for those it does not keep.
std::optional<HistoryEventKind> history_event_of(ProgramEventKind kind);

// The chart of a range ending at `now` from the store.
HistoryChart load_history_chart(HistoryStore& store, HistoryRange range, std::int64_t now);

class HistoryRecorder {
public:
    // The figures of the moment; the recorder sets the time. Called on the recorder's thread.
    using SampleSource = std::function<HistorySample()>;
    using ChartReady = std::function<void(HistoryChart)>;

    // What the recorder works with besides the services.
    struct Context {
        std::filesystem::path file;
        SampleSource sample_source;
    };

    HistoryRecorder(const Services& services, Context context);
    // Ends the thread (tests; the program never gets here).
    ~HistoryRecorder();
    HistoryRecorder(const HistoryRecorder&) = delete;
    HistoryRecorder& operator=(const HistoryRecorder&) = delete;

    // Starts the recorder's thread. Once, at start-up.
    void start();
    // Ends the thread; the owner calls it before the state the sample source reads goes.
    void stop();

    // Any thread. Never throws. Without a time it happened now.
    void record_event(HistoryEventKind kind) noexcept;
    void record_event(HistoryEventKind kind, Clock::time_point at) noexcept;
    // Interface thread, once: from then on the server's and the backups' events of the stream are
    // recorded, at the times they happened, while the recorder lives.
    void record_events_of(ProgramEvents& events);

    // Interface thread: the chart of a range is computed on the recorder's thread and `ready`
    // is posted with it.
    void request_chart(HistoryRange range, ChartReady ready);
    // Any thread but the interface's (the web control end): the chart of a range, now.
    HistoryChart chart(HistoryRange range);

    // One turn: due sample, pending events, due pruning, waiting chart requests. The thread
    // runs it; tests call it directly with a fake clock. Never throws.
    void tick() noexcept;

private:
    struct ChartRequest {
        HistoryRange range;
        ChartReady ready;
    };

    void run(std::stop_token stop);
    // Guarded by store_mutex_.
    HistoryStore& store_locked();
    HistoryChart chart_locked(HistoryRange range, std::int64_t now);

    const Services services_;
    Context context_;

    std::mutex store_mutex_;
    std::unique_ptr<HistoryStore> store_;  // opened at the first use, off the interface thread
    std::optional<std::int64_t> next_sample_;
    std::optional<std::int64_t> next_prune_;

    std::mutex queue_mutex_;
    std::condition_variable_any queue_changed_;
    std::vector<HistoryEvent> pending_events_;
    std::deque<ChartRequest> chart_requests_;

    Subscription program_events_;  // goes before the queue that its callback fills

    // Chart results still queued on the dispatcher when the recorder goes (tests) do nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::jthread thread_;  // last: stopped and joined before the members above go
};

}  // namespace vq
