#include "core/activity_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace vq {
namespace {

using ::testing::ElementsAre;

class ActivityLogTest : public ::testing::Test {
protected:
    test::ManualDispatcher dispatcher;
    test::FakeClock clock{test::FakeClock::local(2026, 12, 15, 7, 4, 9)};
    ActivityLog log{clock, dispatcher};
    std::vector<std::vector<std::string>> batches;

    void attach_box() {
        log.set_sink([this](const std::vector<std::string>& lines) { batches.push_back(lines); });
    }
};

TEST_F(ActivityLogTest, LineIsStampedWithTheLocalTime) {
    log.log_message("服务器已启动\n第二行");
    EXPECT_THAT(log.recent_logs(), ElementsAre("[07:04:09] 服务器已启动\n第二行"));
}

TEST_F(ActivityLogTest, The501stLineRemovesTheFirst) {
    for (int i = 1; i <= 501; ++i) {
        log.log_message("line " + std::to_string(i));
    }
    const auto lines = log.recent_logs();
    ASSERT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.front(), "[07:04:09] line 2");
    EXPECT_EQ(lines.back(), "[07:04:09] line 501");
}

TEST_F(ActivityLogTest, LinesReachTheBoxInOneBatchPerTurn) {
    attach_box();
    log.log_message("a");
    log.log_message("b");
    EXPECT_EQ(dispatcher.queued(), 1u);  // one flush for both lines
    dispatcher.run_pending();
    log.log_message("c");
    dispatcher.run_pending();
    EXPECT_THAT(batches,
                ElementsAre(ElementsAre("[07:04:09] a", "[07:04:09] b"), ElementsAre("[07:04:09] c")));
}

TEST_F(ActivityLogTest, AFloodReachesTheBoxInBoundedBatchesWithOtherWorkInBetween) {
    std::vector<std::string> events;
    log.set_sink([&](const std::vector<std::string>& lines) {
        events.push_back(lines.front() + " x" + std::to_string(lines.size()));
    });
    for (int i = 1; i <= 2500; ++i) {
        log.log_message(std::to_string(i));
    }
    dispatcher.post([&] { events.push_back("other work"); });
    dispatcher.run_pending();
    EXPECT_THAT(events, ElementsAre("[07:04:09] 1 x1000", "other work", "[07:04:09] 1001 x1000",
                                    "[07:04:09] 2001 x500"));
    log.log_message("after");  // the flood is over: a new line posts a new flush
    EXPECT_EQ(dispatcher.queued(), 1u);
}

TEST_F(ActivityLogTest, WhileTheLoopDoesNotDrainTheOldestWaitingHalfIsGivenUp) {
    attach_box();
    constexpr size_t CAP = ActivityLog::MAX_PENDING_LINES;
    for (size_t i = 1; i <= CAP + 10; ++i) {
        log.log_message(std::to_string(i));
    }
    dispatcher.run_pending();
    std::vector<std::string> delivered;
    for (const auto& batch : batches) {
        delivered.insert(delivered.end(), batch.begin(), batch.end());
    }
    ASSERT_EQ(delivered.size(), CAP / 2 + 10);
    EXPECT_EQ(delivered.front(), "[07:04:09] " + std::to_string(CAP / 2 + 1));
    EXPECT_EQ(delivered.back(), "[07:04:09] " + std::to_string(CAP + 10));
    EXPECT_EQ(log.recent_logs().back(), delivered.back());
}

// A dispatcher that refuses posts while told to, as one whose queue is gone or full would: by
// throwing, or by saying the task was dropped (Qt's queued invocation without its object).
class RefusingDispatcher final : public Dispatcher {
public:
    enum class Refusal { None, Throw, Drop } refusal = Refusal::None;
    test::ManualDispatcher queue;
    bool post(Task task) override {
        if (refusal == Refusal::Throw) {
            throw std::runtime_error("post refused");
        }
        if (refusal == Refusal::Drop) {
            return false;
        }
        return queue.post(std::move(task));
    }
    void post_delayed(std::chrono::milliseconds delay, Task task) override {
        queue.post_delayed(delay, std::move(task));
    }
};

TEST_F(ActivityLogTest, AFailedPostOfTheFlushIsTriedAgainByTheNextLine) {
    for (const auto refusal : {RefusingDispatcher::Refusal::Throw, RefusingDispatcher::Refusal::Drop}) {
        RefusingDispatcher refusing;
        ActivityLog refused_log{clock, refusing};
        std::vector<std::vector<std::string>> delivered;
        refused_log.set_sink([&](const std::vector<std::string>& lines) { delivered.push_back(lines); });
        refusing.refusal = refusal;
        refused_log.log_message("lost post");
        refusing.refusal = RefusingDispatcher::Refusal::None;
        refused_log.log_message("next");
        refusing.queue.run_pending();
        EXPECT_THAT(delivered, ElementsAre(ElementsAre("[07:04:09] lost post", "[07:04:09] next")));
    }
}

// A flush that finds more lines than one batch posts the rest; a drop there must not leave the
// log waiting for a flush that never comes either.
TEST_F(ActivityLogTest, AFollowUpFlushThatIsDroppedIsTriedAgainByTheNextLine) {
    RefusingDispatcher refusing;
    ActivityLog refused_log{clock, refusing};
    std::size_t delivered = 0;
    refused_log.set_sink([&](const std::vector<std::string>& lines) { delivered += lines.size(); });
    for (std::size_t i = 0; i < ActivityLog::MAX_LINES_PER_FLUSH + 5; ++i) {
        refused_log.log_message("line");
    }
    refusing.refusal = RefusingDispatcher::Refusal::Drop;
    refusing.queue.run_pending();  // the first batch; the follow-up post is dropped
    EXPECT_EQ(delivered, ActivityLog::MAX_LINES_PER_FLUSH);
    refusing.refusal = RefusingDispatcher::Refusal::None;
    refused_log.log_message("next");
    refusing.queue.run_pending();
    EXPECT_EQ(delivered, ActivityLog::MAX_LINES_PER_FLUSH + 6);
}

TEST_F(ActivityLogTest, LinesLoggedWithoutABoxAreShownWhenTheBoxIsBuilt) {
    for (int i = 1; i <= 150; ++i) {
        log.log_message("line " + std::to_string(i));
    }
    // The box is built before the event loop gets to the flush: it shows the last 100 lines once.
    const auto shown = log.take_lines_for_new_box(100);
    attach_box();
    dispatcher.run_pending();
    ASSERT_EQ(shown.size(), 100u);
    EXPECT_EQ(shown.front(), "[07:04:09] line 51");
    EXPECT_TRUE(batches.empty());
}

// A reader that remembers the last id it has asks for what is new; ids stay with their lines
// while the ring moves on.
TEST_F(ActivityLogTest, LinesAfterAnIdAreTheNewOnesWithStableIds) {
    for (int i = 1; i <= 600; ++i) {  // ids 1..600; the ring keeps 101..600
        log.log_message("line " + std::to_string(i));
    }
    struct Case {
        uint64_t after;
        size_t count;
        uint64_t first_id;  // 0: no lines
        size_t lines;
        uint64_t missed;
    };
    const Case cases[] = {
        {598, 500, 599, 2, 0},    // what is new since the reader's last line
        {600, 500, 0, 0, 0},      // nothing new
        {50, 500, 101, 500, 50},  // the reader fell behind the ring: a gap of 50
        {0, 200, 401, 200, 400},  // a first read: the newest 200
        {590, 3, 598, 3, 7},      // more new lines than asked for: the newest of them
        {9999, 500, 0, 0, 0},     // an id from an earlier run of the program
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("after " + std::to_string(c.after) + ", count " + std::to_string(c.count));
        const auto result = log.lines_after(c.after, c.count);
        EXPECT_EQ(result.last_id, 600u);
        EXPECT_EQ(result.missed, c.missed);
        ASSERT_EQ(result.lines.size(), c.lines);
        if (c.lines > 0) {
            EXPECT_EQ(result.lines.front().id, c.first_id);
            EXPECT_EQ(result.lines.front().text, "[07:04:09] line " + std::to_string(c.first_id));
            EXPECT_EQ(result.lines.back().id, 600u);
        }
    }
}

TEST_F(ActivityLogTest, AnEmptyLogHasNoLinesAfterAnyId) {
    const auto result = log.lines_after(0, 500);
    EXPECT_EQ(result.last_id, 0u);
    EXPECT_TRUE(result.lines.empty());
    log.log_message("first");
    EXPECT_EQ(log.lines_after(0, 500).lines.front().id, 1u);
}

TEST_F(ActivityLogTest, LoggingFromManyThreadsNeverLosesTheRing) {
    attach_box();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 1000; ++i) {
                log.log_message("t" + std::to_string(t));
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    dispatcher.run_pending();
    size_t delivered = 0;
    for (const auto& batch : batches) {
        delivered += batch.size();
    }
    EXPECT_EQ(delivered, 4000u);
    EXPECT_EQ(log.recent_logs().size(), 500u);
}

}  // namespace
}  // namespace vq
