// How long the new-version dialog's change logs take to prepare with as many versions as the size
// limits let in: a local history and a changelog.json of 300,000 versions each, half of them shared,
// merged (goal: well under a second, 250 ms) and turned into the history dialog's sorted text.
//   changelog_merge_bench [versions = 300000] [runs = 5]
// Reports the median and the slowest run of each step.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "update/changelogs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double MERGE_GOAL_MS = 250.0;

vq::OrderedTextMap versions(size_t count, size_t first) {
    vq::OrderedTextMap map;
    for (size_t i = first; i < first + count; ++i) {
        map.put("v" + std::to_string(i / 1000) + "." + std::to_string(i % 1000),
                "修复了一些问题 " + std::to_string(i));
    }
    return map;
}

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char* argv[]) {
    const size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300'000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const vq::OrderedTextMap local = versions(count, 0);
    const vq::OrderedTextMap remote = versions(count, count / 2);
    std::vector<double> merge_ms;
    std::vector<double> text_ms;
    size_t merged_size = 0;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        const vq::OrderedTextMap merged = vq::merge_changelogs(local, remote);
        merge_ms.push_back(milliseconds_since(start));
        merged_size = merged.size();
        start = Clock::now();
        const std::string text = vq::history_dialog_text(merged, "v1.0");
        text_ms.push_back(milliseconds_since(start));
    }
    std::sort(merge_ms.begin(), merge_ms.end());
    std::sort(text_ms.begin(), text_ms.end());
    std::printf("%zu + %zu versions, %zu merged, %d runs\n", count, count, merged_size, runs);
    std::printf("merge:        median %.1f ms, slowest %.1f ms (goal under %.0f ms)\n",
                merge_ms[merge_ms.size() / 2], merge_ms.back(), MERGE_GOAL_MS);
    std::printf("history text: median %.1f ms, slowest %.1f ms\n", text_ms[text_ms.size() / 2],
                text_ms.back());
    return merge_ms[merge_ms.size() / 2] < MERGE_GOAL_MS ? 0 : 1;
}
