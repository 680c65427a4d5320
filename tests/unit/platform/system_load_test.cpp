#include "platform/system_load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vq::platform {
namespace {

using namespace std::chrono_literals;

// With every CPU kept busy by this test, the busy share measured over the interval is high (other
// work on the machine only adds to it).
TEST(SystemLoadTest, BusyLoopsOnEveryCpuRaiseTheCpuShare) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cpus; ++i) {
        spinners.emplace_back([&stop] {
            volatile unsigned long long spins = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                spins = spins + 1;
            }
        });
    }
    const auto before = std::chrono::steady_clock::now();
    const double cpu = cpu_percent(300ms);
    const auto took = std::chrono::steady_clock::now() - before;
    stop = true;
    for (auto& spinner : spinners) {
        spinner.join();
    }
    EXPECT_GE(took, 300ms);
    EXPECT_GE(cpu, 60.0);
    EXPECT_LE(cpu, 100.0);
}

TEST(SystemLoadTest, MemoryShareIsAPercentageAboveNothing) {
    const double memory = memory_percent();
    EXPECT_GT(memory, 0.0);  // a running machine always uses some memory
    EXPECT_LE(memory, 100.0);
}

}  // namespace
}  // namespace vq::platform
