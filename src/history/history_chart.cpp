#include "history/history_chart.h"

#include <algorithm>
#include <cmath>

namespace vq {

HistoryChart empty_history_chart(HistoryRange range, std::int64_t now) {
    HistoryChart chart;
    chart.range = range;
    chart.to = now + 1;
    chart.from = chart.to - history_range_seconds(range);
    return chart;
}

HistoryChart aggregate_history(HistoryRange range, std::int64_t now,
                               const std::vector<HistorySample>& samples, std::vector<HistoryEvent> events) {
    HistoryChart chart = empty_history_chart(range, now);
    const std::int64_t width = history_bucket_seconds(range);
    chart.points.reserve(static_cast<std::size_t>(history_range_seconds(range) / width) + 1);

    std::int64_t current_bucket = -1;
    int count = 0;
    double cpu_sum = 0.0;
    double memory_sum = 0.0;
    const HistorySample* busiest = nullptr;
    const auto finish = [&] {
        if (count == 0) {
            return;
        }
        ChartPoint& point = chart.points.back();
        point.cpu_percent = cpu_sum / count;
        point.memory_percent = memory_sum / count;
        point.player_count = busiest->player_count;
        point.player_names = busiest->player_names;
        point.busiest_time = busiest->time;
    };
    for (const auto& sample : samples) {
        if (sample.time < chart.from || sample.time >= chart.to) {
            continue;
        }
        const std::int64_t bucket = (sample.time - chart.from) / width;
        if (bucket != current_bucket) {
            finish();
            current_bucket = bucket;
            count = 0;
            cpu_sum = 0.0;
            memory_sum = 0.0;
            busiest = nullptr;
            ChartPoint point;
            point.time = chart.from + bucket * width;
            chart.points.push_back(std::move(point));
        }
        // A value a damaged row could hold (NaN, out of range) must not bend the whole line.
        const auto percent = [](double value) {
            return std::isfinite(value) ? std::clamp(value, 0.0, 100.0) : 0.0;
        };
        ++count;
        cpu_sum += percent(sample.cpu_percent);
        memory_sum += percent(sample.memory_percent);
        if (busiest == nullptr || sample.player_count >= busiest->player_count) {
            busiest = &sample;
        }
        chart.points.back().server_running = chart.points.back().server_running || sample.server_running;
    }
    finish();

    std::erase_if(
        events, [&](const HistoryEvent& event) { return event.time < chart.from || event.time >= chart.to; });
    chart.events = std::move(events);
    return chart;
}

namespace {
// A page shows a handful of names on hover; a point of a busy server must not make the answer huge.
constexpr std::size_t JSON_MAX_NAMES = 16;
}  // namespace

nlohmann::json history_chart_json(const HistoryChart& chart) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& point : chart.points) {
        // One decimal is all a chart shows.
        const auto rounded = [](double value) { return std::round(value * 10.0) / 10.0; };
        points.push_back(
            {{"t", point.time},
             {"cpu", rounded(point.cpu_percent)},
             {"mem", rounded(point.memory_percent)},
             {"players", point.player_count},
             {"names", std::vector<std::string>(
                           point.player_names.begin(),
                           point.player_names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                                                            point.player_names.size(), JSON_MAX_NAMES)))},
             {"running", point.server_running}});
    }
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : chart.events) {
        events.push_back({{"t", event.time},
                          {"kind", std::string(event_kind_name(event.kind))},
                          {"text", std::string(event_kind_text(event.kind))}});
    }
    return {{"range", std::string(history_range_name(chart.range))},
            {"from", chart.from},
            {"to", chart.to},
            {"bucket", history_bucket_seconds(chart.range)},
            {"points", std::move(points)},
            {"events", std::move(events)}};
}

}  // namespace vq
