#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "program_fixture.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

// The whole program on a settable clock: the weekly timetable starts the stand-in server at the
// start time and stops it at the stop time, through the same paths as the header's buttons.
class TimetableControllerTest : public test::ProgramFixture {
protected:
    TimetableControllerTest() : ProgramFixture(test::FakeClock::local(2026, 3, 9, 16, 59, 0)) {}  // a Monday

    void SetUp() override {
        Timings timings;
        timings.scheduler_tick = 5ms;
        timings.stop_settle_wait = 10ms;
        start_program("vqtime", "print up\nwait\n",
                      {{"schedule_enabled", true},
                       {"use_unified_schedule", true},
                       {"unified_start_time", "17:00"},
                       {"unified_end_time", "17:05"},
                       {"game_port", 0},
                       {"enable_auto_backup", false}},
                      timings);
    }
};

TEST_F(TimetableControllerTest, StartsAndStopsTheServerAtTheTimetablesTimes) {
    std::this_thread::sleep_for(50ms);  // several scheduler ticks before the start time
    dispatcher.run_pending();
    EXPECT_FALSE(controller->server().server_running());

    clock.set(test::FakeClock::local(2026, 3, 9, 17, 0, 0));
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return logged("up"); }))
        << "the stand-in server did not start";
    EXPECT_TRUE(logged("⏰ 定时启动 (Monday 17:00)"));
    EXPECT_TRUE(controller->server().server_running());

    clock.set(test::FakeClock::local(2026, 3, 9, 17, 5, 0));
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return !controller->server().server_running(); }))
        << "the stand-in server did not stop";
    EXPECT_TRUE(logged("⏰ 定时停止 (Monday 17:05)"));
    EXPECT_FALSE(logged("⚠️ 异常退出，5秒后自动重启..."));  // a timetable stop is no crash
}

}  // namespace
}  // namespace vq
