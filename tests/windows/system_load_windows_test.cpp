#include <gtest/gtest.h>

#include "platform/system_load.h"

namespace vq::platform {
namespace {

using namespace std::chrono_literals;

TEST(SystemLoadWindowsTest, PercentagesAreWithinRange) {
    const auto started = std::chrono::steady_clock::now();
    const double cpu = cpu_percent(200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);  // measured over the interval
    EXPECT_GE(cpu, 0.0);
    EXPECT_LE(cpu, 100.0);

    const double memory = memory_percent();
    EXPECT_GT(memory, 0.0);
    EXPECT_LE(memory, 100.0);
}

}  // namespace
}  // namespace vq::platform
