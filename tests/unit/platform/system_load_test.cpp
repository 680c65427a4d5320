#include "platform/system_load.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vq::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemLoadTest, CpuShareIsAPercentageMeasuredOverTheInterval) {
    const auto before = std::chrono::steady_clock::now();
    const double cpu = cpu_percent(150ms);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 150ms);
    EXPECT_GE(cpu, 0.0);
    EXPECT_LE(cpu, 100.0);
}

TEST(SystemLoadTest, MemoryShareIsAPercentageAboveNothing) {
    const double memory = memory_percent();
    EXPECT_GT(memory, 0.0);  // a running machine always uses some memory
    EXPECT_LE(memory, 100.0);
}

}  // namespace
}  // namespace vq::platform
