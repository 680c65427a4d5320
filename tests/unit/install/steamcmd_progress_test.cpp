#include "install/steamcmd_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vq {
namespace {

TEST(SteamcmdProgressTest, ReadsTheStageAndTheBytesOfProgressLinesOnly) {
    struct Case {
        std::string line;
        std::optional<SteamcmdProgress> expected;
    };
    const std::vector<Case> cases{
        {" Update state (0x61) downloading, progress: 45.12 (1234 / 5678)",
         SteamcmdProgress{"下载", 1234, 5678}},
        {" Update state (0x81) verifying update, progress: 12.00 (10 / 100)",
         SteamcmdProgress{"校验", 10, 100}},
        {" Update state (0x5) verifying install, progress: 3.10 (31 / 1000)\r",
         SteamcmdProgress{"校验", 31, 1000}},
        {" Update state (0x101) committing, progress: 99.50 (995 / 1000)",
         SteamcmdProgress{"提交", 995, 1000}},
        {" Update state (0x11) preallocating, progress: 0.00 (0 / 5368709120)",
         SteamcmdProgress{"分配空间", 0, 5368709120}},
        {" Update state (0x3) reconfiguring, progress: 0.00 (0 / 0)", SteamcmdProgress{"处理中", 0, 0}},
        // A percentage past 100 is not read; done past the total stops at the total.
        {" Update state (0x61) downloading, progress: 250.00 (900 / 100)",
         SteamcmdProgress{"下载", 100, 100}},
        // A total of 0 keeps what was done without a share of it.
        {" Update state (0x61) downloading, progress: 0.00 (77 / 0)", SteamcmdProgress{"下载", 77, 0}},
        {"[2026-03-07] Update state (0x61) downloading, progress: 1.00 (1 / 100) extra",
         SteamcmdProgress{"下载", 1, 100}},
        // Not progress lines.
        {"Success! App '1690800' fully installed.", std::nullopt},
        {" Update state (0x61) downloading, progress: 45.12", std::nullopt},
        {" Update state (0x61) downloading, progress: 45.12 (12a4 / 5678)", std::nullopt},
        {" Update state (0x61) downloading, progress: 45.12 (-1 / 5678)", std::nullopt},
        {" Update state (0x61) downloading, progress: 1 (99999999999999999999 / 5)", std::nullopt},
        {" Update state (0x61) downloading, progress: 1 ( / )", std::nullopt},
        {" Update state (0x61 downloading, progress: 1 (1 / 2)", std::nullopt},
        {" Update state downloading, progress: 1 (1 / 2)", std::nullopt},
        {"Update state (", std::nullopt},
        {"", std::nullopt},
        {std::string(600, 'x') + " Update state (0x61) downloading, progress: 1.00 (1 / 2)", std::nullopt},
        {std::string("Update state (0x61) \0 downloading, progress: 1 (1 / 2", 52), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_steamcmd_progress(c.line), c.expected) << c.line.substr(0, 100);
    }
}

TEST(SteamcmdProgressTest, TheFeedReportsProgressLinesToItsTask) {
    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    TaskProgressBoard board(dispatcher, clock);
    auto task = board.begin(TaskKind::Validate, ProgressUnit::Bytes, "准备");
    const auto feed = steamcmd_progress_feed(task);
    feed("Loading Steam API...OK");
    EXPECT_EQ(board.current().stage, "准备");
    feed(" Update state (0x5) verifying install, progress: 50.00 (2684354560 / 5368709120)");
    const TaskProgress shown = board.current();
    EXPECT_EQ(shown.kind, TaskKind::Validate);
    EXPECT_EQ(shown.stage, "校验");
    EXPECT_EQ(shown.done, 2684354560u);
    EXPECT_EQ(shown.total, 5368709120u);
    EXPECT_EQ(progress_amount_text(shown), "2.5 GB / 5.0 GB");
}

}  // namespace
}  // namespace vq
