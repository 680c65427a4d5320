#include "core/task_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

class TaskProgressTest : public ::testing::Test {
protected:
    void advance(std::chrono::milliseconds by) { clock.set(clock.now() + by); }
    // The values the interface thread is told of, in order.
    std::vector<TaskProgress> seen_after_turn() {
        dispatcher.run_pending();
        return seen;
    }

    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    TaskProgressBoard board{dispatcher, clock, 100ms};
    std::vector<TaskProgress> seen;
    Subscription subscription = board.subscribe([this](const TaskProgress& p) { seen.push_back(p); });
};

TEST_F(TaskProgressTest, ATaskIsShownWhileItRunsAndClearedWhenItEnds) {
    EXPECT_FALSE(board.current().running);
    {
        auto task = board.begin(TaskKind::Backup, ProgressUnit::Files, "复制文件");
        task.report("复制文件", 3, 10);  // within the interval: held back
        EXPECT_EQ(board.current().done, 0u);
        advance(100ms);
        task.report("复制文件", 4, 10);
        const TaskProgress shown = board.current();
        EXPECT_TRUE(shown.running);
        EXPECT_EQ(shown.kind, TaskKind::Backup);
        EXPECT_EQ(shown.unit, ProgressUnit::Files);
        EXPECT_EQ(shown.done, 4u);
        EXPECT_EQ(shown.total, 10u);
        EXPECT_EQ(progress_percent(shown), 40);
        EXPECT_FALSE(shown.can_cancel);
    }
    // Ended by going out of scope, as on a failure that throws past it.
    EXPECT_EQ(board.current(), TaskProgress{});
    const auto told = seen_after_turn();
    ASSERT_FALSE(told.empty());
    EXPECT_FALSE(told.back().running);
}

TEST_F(TaskProgressTest, ANewStageAndTheLastStepAreNeverHeldBack) {
    auto task = board.begin(TaskKind::Install, ProgressUnit::Bytes);
    task.report("下载", 10, 100);
    EXPECT_EQ(board.current().stage, "下载");
    task.report("下载", 50, 100);
    EXPECT_EQ(board.current().done, 10u);  // same stage, within the interval
    task.report("下载", 100, 100);
    EXPECT_EQ(board.current().done, 100u);
    task.report("校验", 0, 100);
    EXPECT_EQ(board.current().stage, "校验");
}

TEST_F(TaskProgressTest, ReportsComeAtMostOncePerInterval) {
    auto task = board.begin(TaskKind::Update, ProgressUnit::Bytes, "下载");
    int changes = 0;
    std::uint64_t last = 0;
    for (std::uint64_t i = 1; i <= 1000; ++i) {
        advance(1ms);  // a thousand reports over one second
        task.report("下载", i, 2000);
        if (board.current().done != last) {
            ++changes;
            last = board.current().done;
        }
    }
    EXPECT_LE(changes, 10);
    EXPECT_GE(changes, 9);
    // The interface thread is told once per turn, however many changes came before it.
    seen_after_turn();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(TaskProgressTest, DoneIsCappedAtAKnownTotalAndAnUnknownTotalShowsNoPercent) {
    auto task = board.begin(TaskKind::Validate, ProgressUnit::Bytes, "校验");
    task.report("校验", 900, 100);
    EXPECT_EQ(board.current().done, 100u);
    EXPECT_EQ(progress_percent(board.current()), 100);
    task.report("提交", 12345, 0);
    EXPECT_EQ(board.current().done, 12345u);
    EXPECT_EQ(progress_percent(board.current()), 0);
    EXPECT_EQ(progress_amount_text(board.current()), "12.1 KB");
}

TEST_F(TaskProgressTest, TheLastBegunTaskIsShownAndTheEarlierOneComesBackWhenItEnds) {
    auto install = board.begin(TaskKind::Install, ProgressUnit::Bytes, "下载");
    auto backup = board.begin(TaskKind::Backup, ProgressUnit::Files, "复制文件");
    EXPECT_EQ(board.current().kind, TaskKind::Backup);
    advance(100ms);
    install.report("下载", 7, 9);  // not shown, but kept
    EXPECT_EQ(board.current().kind, TaskKind::Backup);
    backup.end();
    EXPECT_EQ(board.current().kind, TaskKind::Install);
    EXPECT_EQ(board.current().done, 7u);
    install.end();
    EXPECT_FALSE(board.current().running);
}

TEST_F(TaskProgressTest, OnlyACancellableTaskCanBeCancelledFromTheBar) {
    int cancelled = 0;
    EXPECT_FALSE(board.cancel_shown());
    auto download =
        board.begin(TaskKind::SelfUpdateDownload, ProgressUnit::Bytes, "下载", [&] { ++cancelled; });
    EXPECT_TRUE(board.current().can_cancel);
    auto backup = board.begin(TaskKind::Backup, ProgressUnit::Files);
    EXPECT_FALSE(board.cancel_shown());  // the backup is shown, and it cannot be cancelled
    backup.end();
    EXPECT_TRUE(board.cancel_shown());
    EXPECT_EQ(cancelled, 1);
}

TEST_F(TaskProgressTest, AmountsReadInTheirUnits) {
    struct Case {
        ProgressUnit unit;
        std::uint64_t done;
        std::uint64_t total;
        const char* text;
        int percent;
    };
    for (const Case& c : std::vector<Case>{
             {ProgressUnit::Bytes, 512, 2048, "512 B / 2.0 KB", 25},
             {ProgressUnit::Bytes, 1288490188, 3650722201, "1.2 GB / 3.4 GB", 35},
             {ProgressUnit::Files, 12, 40, "12 / 40 个文件", 30},
             {ProgressUnit::Files, 3, 0, "3 个文件", 0},
             {ProgressUnit::Bytes, UINT64_MAX, UINT64_MAX, "16777216.0 TB / 16777216.0 TB", 100}}) {
        TaskProgress p;
        p.unit = c.unit;
        p.done = c.done;
        p.total = c.total;
        EXPECT_EQ(progress_amount_text(p), c.text) << c.done;
        EXPECT_EQ(progress_percent(p), c.percent) << c.done;
    }
}

// Tasks on several threads beginning, reporting and ending in a random order: whatever the
// order, the board ends empty and never shows a task that has ended.
TEST_F(TaskProgressTest, ManyTasksOnSeveralThreadsLeaveTheBoardClear) {
    const auto seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t) {
        threads.emplace_back([this, seed, t] {
            std::mt19937 random(seed + t);
            for (int round = 0; round < 200; ++round) {
                auto task = board.begin(static_cast<TaskKind>(random() % 6), ProgressUnit::Files);
                const int steps = static_cast<int>(random() % 5);
                for (int s = 0; s <= steps; ++s) {
                    task.report(random() % 2 ? "a" : "b", s, steps);
                }
                if (random() % 2) {
                    task.end();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(board.current(), TaskProgress{});
    dispatcher.run_pending();
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(seen.back().running);
}

}  // namespace
}  // namespace vq
