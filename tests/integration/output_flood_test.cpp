// A server that writes without ever ending its line must not make the program hold what it
// writes: the line is cut, the rest dropped, and the lines after it are read as usual.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/line_buffer.h"
#include "server/output_reader.h"
#include "support/test_support.h"

namespace vq {
namespace {

// A figure from /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

TEST(OutputFlood, A100MegabyteLineIsCutAndTheJoinAfterItCounted) {
    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    ActivityLog log{clock, dispatcher};
    std::atomic<int> players{0};
    std::vector<std::string> lines;

    // The peak resident size starts again from now (Linux: "5" resets VmHWM).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kb("VmRSS");
    auto child = platform::ChildProcess::start(
        {{"/bin/sh", "-c", "head -c 100000000 /dev/zero | tr '\\0' x; printf '\\nPlayer Connected: Ann\\n'"},
         {},
         platform::ProcessOptions::Input::Null});
    read_subprocess_output(
        *child, [&](std::string_view line) { lines.emplace_back(line); }, players, log);
    const long peak = status_kb("VmHWM");

    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), platform::MAX_OUTPUT_LINE_BYTES + platform::CUT_LINE_MARK.size());
    EXPECT_TRUE(lines[0].ends_with("x…"));
    EXPECT_EQ(lines[1], "Player Connected: Ann");
    EXPECT_EQ(players.load(), 1);
    EXPECT_LT(peak - before, 16 * 1024) << "peak grew from " << before << " kB to " << peak << " kB";
}

}  // namespace
}  // namespace vq
