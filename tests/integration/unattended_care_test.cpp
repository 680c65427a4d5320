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

// The whole program on a settable clock with a stand-in server whose state API stops answering
// while its process runs: the hang watch, fed by the monitor, restarts it through the supervisor.
class UnattendedCareTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    test::ManualDispatcher dispatcher;
    test::FakeClock clock{test::FakeClock::local(2026, 3, 9, 10, 0, 0)};
    ThemeEngine theme;
    platform::GameServerNames names;
    test::FakeView view;
    std::unique_ptr<VelquarryServerController> controller;

    void start_program(const std::string& server_script) {
        const auto name = test::unique_name("vqcare");
        names = {name, {name}, "steamcmd.sh", "LinuxServer"};
        test::install_stand_in(dir / "root" / "server" / name, server_script);
        Json settings = {{"install_path", (dir / "root").string()},
                         {"game_port", test::free_port()},
                         {"monitor_host", "127.0.0.1"},
                         {"enable_auto_backup", false}};
        test::write_bytes(dir / "server_config.json", settings.dump());

        Timings timings;
        timings.monitor_pause = 20ms;
        timings.monitor_query_timeout = 300ms;
        timings.cpu_sample_interval = 1ms;
        timings.restart_pause = 0ms;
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

    size_t logged(const std::string& message) const {
        const auto lines = controller->activity_log().recent_logs();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.ends_with("] " + message);
        }));
    }
    bool answered() const {
        const auto state = controller->server_status().server_state();
        return state && state->contains("techTier");
    }
};

TEST_F(UnattendedCareTest, AServerThatStopsAnsweringIsRestartedAfterTheSetMinutes) {
    start_program(
        "state {\"techTier\": 2}\nprint up\nsleep 500\napi QueryServerState hang\nprint silent\nwait\n");
    controller->server().start_server();
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return answered(); })) << "the API never answered";
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return logged("silent") == 1; }));

    clock.advance(4min);
    std::this_thread::sleep_for(100ms);
    dispatcher.run_pending();
    EXPECT_EQ(logged("⚠️ 服务器 5 分钟无响应，正在重启"), 0u);

    clock.advance(1min);
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return logged("up") == 2; })) << "no restart";
    EXPECT_EQ(logged("⚠️ 服务器 5 分钟无响应，正在重启"), 1u);
    EXPECT_TRUE(controller->server().server_running());
}

TEST_F(UnattendedCareTest, AServerThatHasNotAnsweredSinceItsStartIsNotHung) {
    start_program("api QueryServerState hang\nprint up\nwait\n");
    controller->server().start_server();
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return logged("up") == 1; }));
    clock.advance(60min);
    std::this_thread::sleep_for(300ms);
    dispatcher.run_pending();
    EXPECT_EQ(logged("⚠️ 服务器 5 分钟无响应，正在重启"), 0u);
    EXPECT_EQ(logged("up"), 1u);
}

}  // namespace
}  // namespace vq
