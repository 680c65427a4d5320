#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "program_fixture.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

// The whole program on a settable clock with a stand-in server whose state API stops answering
// while its process runs: the hang watch, fed by the monitor, restarts it through the supervisor.
class UnattendedCareTest : public test::ProgramFixture {
protected:
    UnattendedCareTest() : ProgramFixture(test::FakeClock::local(2026, 3, 9, 10, 0, 0)) {}

    void start_program(const std::string& server_script) {
        Timings timings;
        timings.monitor_pause = 20ms;
        timings.monitor_query_timeout = 300ms;
        timings.cpu_sample_interval = 1ms;
        timings.restart_pause = 0ms;
        timings.stop_settle_wait = 10ms;
        ProgramFixture::start_program(
            "vqcare", server_script,
            {{"game_port", test::free_port()}, {"monitor_host", "127.0.0.1"}, {"enable_auto_backup", false}},
            timings);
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
