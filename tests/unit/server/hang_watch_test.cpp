#include "server/hang_watch.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

class HangWatchTest : public ::testing::Test {
protected:
    FakeClock clock{FakeClock::local(2026, 3, 9, 10, 0, 0)};
    HangWatch watch{clock};

    // Queries every minute for `minutes`, none answered; whether the watch reported a hang.
    bool silent_for(int minutes, std::chrono::minutes limit = 5min) {
        bool hung = false;
        for (int i = 0; i < minutes; ++i) {
            clock.advance(1min);
            watch.api_answered(false);
            hung = watch.hung(limit) || hung;
        }
        return hung;
    }
};

TEST_F(HangWatchTest, ASilenceOfTheLimitAfterAnAnswerIsAHangReportedOnce) {
    watch.forget_answers();
    watch.api_answered(true);
    EXPECT_FALSE(silent_for(4));
    EXPECT_TRUE(silent_for(1));
    EXPECT_FALSE(silent_for(20)) << "reported once per silence";

    // The restart's server answers again: a new silence counts from its last answer.
    watch.forget_answers();
    watch.api_answered(true);
    EXPECT_FALSE(silent_for(3));
    watch.api_answered(true);
    EXPECT_FALSE(silent_for(4));
    EXPECT_TRUE(silent_for(1));
}

TEST_F(HangWatchTest, AServerThatHasNotAnsweredSinceItsStartIsNeverHung) {
    watch.api_answered(true);  // the server of an earlier run
    watch.forget_answers();    // a new start
    EXPECT_FALSE(silent_for(60)) << "a slow start is no hang";
    watch.api_answered(true);
    EXPECT_TRUE(silent_for(5));
}

TEST_F(HangWatchTest, AStepOfTheWallClockIsNoSilence) {
    watch.api_answered(true);
    for (const auto step : {5h, -5h, 24h}) {
        clock.set(clock.now() + step);
        watch.api_answered(false);
        EXPECT_FALSE(watch.hung(5min)) << "a step of " << step.count() << " h";
    }
    EXPECT_FALSE(silent_for(4));
    EXPECT_TRUE(silent_for(1)) << "the silence is measured in time that passed";
}

TEST_F(HangWatchTest, ALimitOfZeroIsOff) {
    watch.api_answered(true);
    EXPECT_FALSE(silent_for(120, 0min));
}

}  // namespace
}  // namespace vq
