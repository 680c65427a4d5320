// One owner of the server's life, with the real stand-in server: requests from several sources
// that meet (a start while it runs, a stop during a stop, work on the files during a crash
// restart's delay, a hang restart under a hold) combine as the owner's table says, and never make
// a second server, a kill instead of a save, or a server left off that was meant to run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "server/server_supervisor.h"
#include "stand_in.h"
#include "supervisor_fixture.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Not;

constexpr const char* TOKEN = "owner-token";
const std::string STARTING = ">>> 正在启动服务器...";

class ServerOwnerTest : public test::SupervisorFixture {
protected:
    void SetUp() override {
        SupervisorFixture::SetUp();
        use_server_api(TOKEN, 30s);  // the wait for the exit is never reached: the tests end it themselves
    }
    bool reported_any(ProgramEventKind kind) const {
        const auto all = reported();
        return std::any_of(all.begin(), all.end(), [&](const auto& event) { return event.first == kind; });
    }
};

// The web end's start while the first start is under way and while the server runs, and the
// timetable's: one server. A start refused under a lease comes once, from the owner, at its end.
TEST_F(ServerOwnerTest, AStartWhileTheServerStartsOrRunsMakesNoSecondServer) {
    test::install_stand_in(executable(), std::string("token ") + TOKEN + "\nprint ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server(Origin::Window);
    server.start_server(Origin::Web);
    wait_for("ready");
    server.start_server(Origin::Web);
    server.start_server(Origin::Timetable);
    dispatcher.run_pending();
    EXPECT_EQ(count(STARTING), 1u);
    EXPECT_EQ(count(ALREADY_STARTING_TEXT) + count(ALREADY_RUNNING_TEXT), 3u);
    EXPECT_TRUE(view.messages.empty()) << "no box for a start that has nothing more to do";

    // Work on the files: the timetable's start meanwhile is refused; the server comes back once.
    std::atomic<bool> down{false};
    MaintenanceHold lease;
    std::thread work([&] {
        lease = server.take_lease(Origin::AutoUpdate);
        down = true;
    });
    work.join();
    EXPECT_TRUE(down.load());
    EXPECT_THAT(messages(), Contains("💾 正在保存游戏..."));
    server.start_server(Origin::Timetable);
    server.start_server(Origin::Web);
    EXPECT_EQ(count(MAINTENANCE_TEXT), 2u);
    lease.release();
    wait_for("ready", 2);
    dispatcher.run_pending();
    EXPECT_EQ(count(STARTING), 2u);
    EXPECT_EQ(count(LEASE_END_TIMETABLE_START_TEXT) + count(LEASE_END_START_TEXT), 1u);

    server.stop_server(Origin::Window);
    wait_for("服务器退出码: 0", 2);
    EXPECT_EQ(count("ready"), 2u) << "each start made exactly one server";
}

// While a graceful stop waits for the exit, the timetable's stop and the automatic update's lease
// join it and the daily restart is refused: nothing kills the server, nothing starts it again.
TEST_F(ServerOwnerTest, StopsDuringAStopJoinItAndNeverBecomeAKill) {
    test::install_stand_in(
        executable(), std::string("token ") + TOKEN + "\napi Shutdown linger\nprint ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");
    server.request_stop_server(Origin::Window);
    wait_for("⏹ 正在关闭服务器...");

    server.request_stop_server(Origin::Timetable);
    EXPECT_STREQ(server.restart_for_service(Origin::DailyRestart, "⏰ 每日定时重启 (05:00)"),
                 RESTART_STOPPING_TEXT);
    std::atomic<bool> lease_taken{false};
    MaintenanceHold lease;
    std::thread work([&] {
        lease = server.take_lease(Origin::AutoUpdate);
        lease_taken = true;
    });
    EXPECT_EQ(count(STOP_JOINED_TEXT), 1u);
    EXPECT_FALSE(lease_taken.load()) << "the lease waits for the stop under way";

    // The server goes down by itself, as after a slow save.
    platform::kill_by_image_name(names.executable, 10s);
    work.join();
    wait_for("✅ 服务器已退出");
    wait_for_stopped_state();
    EXPECT_THAT(messages(), Not(Contains(killed_line())));
    EXPECT_EQ(count("💾 正在保存游戏..."), 1u);
    EXPECT_EQ(server.desired_state(), DesiredState::Stopped);

    lease.release();
    dispatcher.run_pending();
    EXPECT_EQ(count(STARTING), 1u) << "the owner's stop is not lost";
    EXPECT_THAT(messages(), Not(Contains("⏰ 每日定时重启 (05:00)")));
    EXPECT_FALSE(server.server_running());
}

// Work on the files that begins in a crash restart's delay cancels that restart's own start; the
// server, still meant to run, is started when the work ends.
TEST_F(ServerOwnerTest, WorkDuringACrashRestartsDelayLeavesTheServerRunningAfterwards) {
    test::install_stand_in(executable(), "exit 3\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    test::write_stand_in_script(executable(), "print ready\nwait 60000\n");
    {
        const MaintenanceHold lease = server.take_lease(Origin::AutoUpdate);  // nothing to stop: no wait
        pass(timings.restart_delay);
        EXPECT_THAT(messages(), Contains("ℹ️ 自动重启已取消"));
        EXPECT_EQ(count(STARTING), 1u);
        EXPECT_EQ(server.desired_state(), DesiredState::Run);
    }
    wait_for("ready");
    EXPECT_THAT(messages(), Contains(LEASE_END_START_TEXT));
    EXPECT_EQ(count(STARTING), 2u);
    EXPECT_TRUE(server.server_running());

    // The timetable wanting it off by then: left stopped, and said so.
    {
        const MaintenanceHold lease =
            std::async(std::launch::async, [&] { return server.take_lease(Origin::Install); }).get();
        timetable_off = true;
    }
    dispatcher.run_pending();
    EXPECT_THAT(messages(), Contains(LEASE_END_TIMETABLE_OFF_TEXT));
    EXPECT_EQ(count(STARTING), 2u);
    EXPECT_EQ(server.desired_state(), DesiredState::Stopped);
}

// A hang restart that work on the files refuses is said, and counts for nothing: five of them are
// no crash loop, and the server is not stopped for them.
TEST_F(ServerOwnerTest, AHangRestartRefusedUnderAHoldIsNotCountedTowardsTheCrashLoop) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");
    {
        const MaintenanceHold hold = server.take_maintenance_hold();
        for (std::size_t i = 0; i < CRASH_LOOP_EXITS; ++i) {
            server.restart_hung_server(5min);
        }
        dispatcher.run_pending();
        EXPECT_EQ(count(std::string("ℹ️ 无响应重启已跳过: ") + RESTART_HELD_TEXT),
                  CRASH_LOOP_EXITS);
    }
    EXPECT_THAT(messages(), Not(Contains(CRASH_LOOP_TEXT)));
    EXPECT_FALSE(reported_any(ProgramEventKind::ServerHung));
    EXPECT_TRUE(server.server_running());

    // Once the hold has gone a hang is restarted as usual.
    server.restart_hung_server(5min);
    pass(timings.restart_pause);
    wait_for("ready", 2);
    EXPECT_TRUE(reported_any(ProgramEventKind::ServerHung));
    EXPECT_THAT(messages(), Not(Contains(CRASH_LOOP_TEXT)));
}

}  // namespace
}  // namespace vq
