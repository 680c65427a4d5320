#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/velquarry_server_controller.h"
#include "platform/process.h"
#include "stand_in.h"
#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

// The whole program on a settable clock: the weekly timetable starts the stand-in server at the
// start time and stops it at the stop time, through the same paths as the header's buttons.
class TimetableControllerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    test::ManualDispatcher dispatcher;
    test::FakeClock clock{test::FakeClock::local(2026, 3, 9, 16, 59, 0)};  // a Monday
    ThemeEngine theme;
    platform::GameServerNames names;
    test::FakeView view;
    std::unique_ptr<VelquarryServerController> controller;

    void SetUp() override {
        const auto name = test::unique_name("vqtime");
        names = {name, {name}, "steamcmd.sh", "LinuxServer"};
        test::install_stand_in(dir / "root" / "server" / name, "print up\nwait\n");
        Json settings = {{"install_path", (dir / "root").string()},
                         {"schedule_enabled", true},
                         {"use_unified_schedule", true},
                         {"unified_start_time", "17:00"},
                         {"unified_end_time", "17:05"},
                         {"game_port", 0},
                         {"enable_auto_backup", false}};
        test::write_bytes(dir / "server_config.json", settings.dump());

        Timings timings;
        timings.scheduler_tick = 5ms;
        timings.stop_settle_wait = 10ms;
        ControllerEnvironment environment{dispatcher, clock, theme, timings, dir.path(), dir / "resources"};
        environment.server_names = names;
        controller = std::make_unique<VelquarryServerController>(environment, view);
        controller->start();
    }

    void TearDown() override {
        platform::kill_by_image_name(names.executable, 10s);
        controller.reset();
    }

    bool logged(const std::string& message) const {
        const auto lines = controller->activity_log().recent_logs();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.ends_with("] " + message); });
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
