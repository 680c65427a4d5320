#pragma once
// What a chart of one range shows: the samples folded into points of the range's width (the
// average CPU and memory, the most players and who they were) and the events in the range.
// Computed off the interface thread; the chart widget and the web page only draw it.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "history/history_types.h"

namespace vq {

struct ChartPoint {
    std::int64_t time = 0;  // start of the point's span
    double cpu_percent = 0.0;
    double memory_percent = 0.0;
    int player_count = 0;                   // the most seen within the span
    std::vector<std::string> player_names;  // of the sample with the most players (the latest such)
    std::int64_t busiest_time = 0;          // that sample's time
    bool server_running = false;            // at any time within the span
};

struct HistoryChart {
    HistoryRange range = HistoryRange::Day;
    std::int64_t from = 0;  // the range is [from, to)
    std::int64_t to = 0;
    std::vector<ChartPoint> points;  // spans with samples only, oldest first
    std::vector<HistoryEvent> events;
};

// The range that ends at `now` (inclusive).
HistoryChart empty_history_chart(HistoryRange range, std::int64_t now);
// Folds samples (oldest first, as the store returns them) into the range's points; samples
// outside the range are left out.
HistoryChart aggregate_history(HistoryRange range, std::int64_t now,
                               const std::vector<HistorySample>& samples, std::vector<HistoryEvent> events);

// The chart as the web page reads it: {"range", "from", "to", "bucket", "points": [{"t", "cpu",
// "mem", "players", "names", "running"}], "events": [{"t", "kind", "text"}]}.
nlohmann::json history_chart_json(const HistoryChart& chart);

}  // namespace vq
