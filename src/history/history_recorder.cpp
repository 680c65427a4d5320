#include "history/history_recorder.h"

#include <chrono>

namespace vq {
namespace {

std::int64_t seconds_of(Clock::time_point moment) {
    return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

}  // namespace

HistoryRecorder::HistoryRecorder(const Services& services, Context context)
    : services_(services), context_(std::move(context)) {}

HistoryRecorder::~HistoryRecorder() {
    stop();
}

void HistoryRecorder::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void HistoryRecorder::start() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void HistoryRecorder::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        tick();
        std::unique_lock lock(queue_mutex_);
        queue_changed_.wait_for(lock, stop, services_.timings.history_tick,
                                [this] { return !chart_requests_.empty(); });
    }
}

std::optional<HistoryEventKind> history_event_of(ProgramEventKind kind) {
    switch (kind) {
        case ProgramEventKind::ServerStarted:
            return HistoryEventKind::ServerStarted;
        case ProgramEventKind::ServerStopped:
            return HistoryEventKind::ServerStopped;
        case ProgramEventKind::ServerCrashed:
            return HistoryEventKind::ServerCrashed;
        case ProgramEventKind::ServerRestarted:
        case ProgramEventKind::ServerRestartedAfterCrash:
            return HistoryEventKind::ServerRestarted;
        case ProgramEventKind::BackupMade:
            return HistoryEventKind::BackupMade;
        case ProgramEventKind::BackupFailed:
            return HistoryEventKind::BackupFailed;
        case ProgramEventKind::ServerHung:
            return HistoryEventKind::ServerHung;
        case ProgramEventKind::ServerUpdateInstalled:
            return HistoryEventKind::ServerUpdated;
        case ProgramEventKind::ServerUpdateFailed:
            return HistoryEventKind::ServerUpdateFailed;
        default:
            return std::nullopt;  // restores, updates: not part of the history
    }
}

void HistoryRecorder::record_event(HistoryEventKind kind) noexcept {
    record_event(kind, services_.clock.now());
}

void HistoryRecorder::record_event(HistoryEventKind kind, Clock::time_point at) noexcept {
    try {
        const HistoryEvent event{seconds_of(at), kind};
        std::lock_guard lock(queue_mutex_);
        if (pending_events_.size() < HISTORY_MAX_PENDING_EVENTS) {
            pending_events_.push_back(event);
        }
    } catch (...) {
        // Out of memory for one event: history goes without it.
    }
}

void HistoryRecorder::record_events_of(ProgramEvents& events) {
    program_events_ = events.subscribe([this](const ProgramEvent& event) {
        if (const auto kind = history_event_of(event.kind)) {
            record_event(*kind, event.time);
        }
    });
}

void HistoryRecorder::request_chart(HistoryRange range, ChartReady ready) {
    {
        std::lock_guard lock(queue_mutex_);
        chart_requests_.push_back({range, std::move(ready)});
    }
    queue_changed_.notify_all();
}

HistoryStore& HistoryRecorder::store_locked() {
    if (!store_) {
        store_ = std::make_unique<HistoryStore>(
            context_.file, [this](const std::string& line) { services_.log.log_message(line); });
    }
    return *store_;
}

HistoryChart load_history_chart(HistoryStore& store, HistoryRange range, std::int64_t now) {
    const HistoryChart bounds = empty_history_chart(range, now);
    // The figures of every sample, but the names only of the samples the points show.
    HistoryChart chart = aggregate_history(range, now, store.samples_between(bounds.from, bounds.to, false),
                                           store.events_between(bounds.from, bounds.to));
    std::vector<std::int64_t> times;
    std::vector<ChartPoint*> with_players;
    for (auto& point : chart.points) {
        if (point.player_count > 0) {
            times.push_back(point.busiest_time);
            with_players.push_back(&point);
        }
    }
    auto names = store.player_names_at(times);
    for (std::size_t i = 0; i < with_players.size(); ++i) {
        with_players[i]->player_names = std::move(names[i]);
    }
    return chart;
}

HistoryChart HistoryRecorder::chart_locked(HistoryRange range, std::int64_t now) {
    return load_history_chart(store_locked(), range, now);
}

HistoryChart HistoryRecorder::chart(HistoryRange range) {
    const std::int64_t now = seconds_of(services_.clock.now());
    try {
        std::lock_guard lock(store_mutex_);
        return chart_locked(range, now);
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("⚠️ 历史记录读取失败: ") + e.what());
    }
    return empty_history_chart(range, now);
}

void HistoryRecorder::tick() noexcept {
    try {
        const std::int64_t now = seconds_of(services_.clock.now());
        std::vector<HistoryEvent> events;
        std::deque<ChartRequest> requests;
        {
            std::lock_guard lock(queue_mutex_);
            events.swap(pending_events_);
            requests.swap(chart_requests_);
        }
        // The sample is taken before the store lock: the source reads other concerns' state.
        std::optional<HistorySample> sample;
        if (!next_sample_ || now >= *next_sample_) {
            // The first turn only sets the clock going: at start-up the machine's figures are
            // not measured yet.
            if (next_sample_ && context_.sample_source) {
                sample = context_.sample_source();
                sample->time = now;
            }
            next_sample_ = now + HISTORY_SAMPLE_SECONDS;
        }
        std::vector<std::pair<ChartReady, HistoryChart>> answers;
        {
            std::lock_guard lock(store_mutex_);
            HistoryStore& store = store_locked();
            store.add_events(events);
            if (sample) {
                store.add_sample(*sample);
            }
            if (!next_prune_ || now >= *next_prune_) {
                store.prune(now - HISTORY_KEEP_SECONDS);
                next_prune_ = now + HISTORY_PRUNE_SECONDS;
            }
            for (auto& request : requests) {
                answers.emplace_back(std::move(request.ready), chart_locked(request.range, now));
            }
        }
        for (auto& [ready, chart] : answers) {
            services_.dispatcher.post([alive = std::weak_ptr<int>(alive_), ready = std::move(ready),
                                       chart = std::move(chart)]() mutable {
                if (alive.lock()) {
                    ready(std::move(chart));
                }
            });
        }
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("⚠️ 历史记录失败: ") + e.what());
    } catch (...) {
        services_.log.log_message("⚠️ 历史记录失败");
    }
}

}  // namespace vq
