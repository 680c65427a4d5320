// How long the 30-day chart takes: 43,200 minute samples (30 days, two players' names in each)
// in a real history file, folded into the range's 720 hourly points as a chart request does it
// (the database folds). Goal: under 50 ms for the whole request on the development machine. For
// comparison: reading every row, and folding those rows in the program.
//   history_chart_bench [runs = 20] [work folder = system temp folder]
// Reports the median and the slowest run of each.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history/history_chart.h"
#include "history/history_recorder.h"
#include "history/history_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double GOAL_MS = 50.0;

struct Result {
    double median_ms;
    double slowest_ms;
};

template <typename Work>
Result measure(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

}  // namespace

int main(int argc, char* argv[]) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path work = (argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path()) / "vq_history_bench";
    fs::remove_all(work);
    fs::create_directories(work);

    const std::int64_t now = 1'800'000'000;
    std::vector<vq::HistorySample> samples;
    samples.reserve(43200);
    for (std::int64_t i = 0; i < 43200; ++i) {
        const std::int64_t t = now - 30 * 24 * 3600 + 1 + i * 60;
        samples.push_back({t,
                           true,
                           static_cast<int>(i % 5),
                           {"Pioneer_" + std::to_string(i % 7), "Engineer"},
                           20.0 + static_cast<double>(i % 50),
                           40.0 + static_cast<double>(i % 30)});
    }
    std::vector<vq::HistorySample> copy;
    {
        vq::HistoryStore store(work / "velquarry_history.db",
                               [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
        store.add_samples(samples);
    }
    vq::HistoryStore store(work / "velquarry_history.db", [](const std::string&) {});
    std::size_t points = 0;
    // What a chart request does: the database folds the month into hours.
    const Result request = measure(
        runs, [&] { points = vq::load_history_chart(store, vq::HistoryRange::Month, now).points.size(); });
    // For comparison: every row read into the program, and folded there.
    const auto bounds = vq::empty_history_chart(vq::HistoryRange::Month, now);
    const Result raw = measure(runs, [&] { copy = store.samples_between(bounds.from, bounds.to); });
    std::size_t folded_points = 0;
    const Result folding = measure(runs, [&] {
        folded_points = vq::aggregate_history(vq::HistoryRange::Month, now, copy, {}).points.size();
    });
    std::printf("30-day chart: %zu rows, %zu points (%zu when folded by the program)\n", copy.size(), points,
                folded_points);
    std::printf("  chart request:            median %.1f ms, slowest %.1f ms (goal < %.0f ms)\n",
                request.median_ms, request.slowest_ms, GOAL_MS);
    std::printf("  every row read:           median %.1f ms, slowest %.1f ms\n", raw.median_ms,
                raw.slowest_ms);
    std::printf("  those rows folded in C++: median %.1f ms, slowest %.1f ms\n", folding.median_ms,
                folding.slowest_ms);
    fs::remove_all(work);
    return request.median_ms < GOAL_MS ? 0 : 1;
}
