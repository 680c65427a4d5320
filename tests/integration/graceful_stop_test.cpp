// The graceful stop (save, shutdown, wait for the exit, else the stop by image name) and the
// crash-loop guard, with the real stand-in server and its HTTPS API on a free port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "server/server_api.h"
#include "server/server_supervisor.h"
#include "stand_in.h"
#include "supervisor_fixture.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::RESTARTING;
using test::RUNNING;
using test::STOPPED;
using test::STOPPING;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* TOKEN = "s3cret-token";

class GracefulStopTest : public test::SupervisorFixture {
protected:
    void SetUp() override {
        SupervisorFixture::SetUp();
        vars.set_text("game_port", std::to_string(test::free_port()));
        vars.set_text("api_token", TOKEN);
        timings.server_api_timeout = 2s;
        timings.shutdown_wait = 10s;
        timings.shutdown_poll = 10ms;
    }
    // A stand-in that asks for the token, applies `api_lines`, and runs until ended.
    ServerSupervisor& start_stand_in(const std::string& api_lines = "") {
        test::install_stand_in(
            executable(), std::string("token ") + TOKEN + "\n" + api_lines + "print ready\nwait 60000\n");
        auto& server = make_supervisor();
        server.start_server();
        wait_for("ready");  // the API listens before the script runs
        return server;
    }
    std::filesystem::path save_marker() const {
        return server_dir() / "stand_in_saves" / "velquarry_stop.sav";
    }
    std::string killed_line() const { return "✅ 已结束: " + names.executable; }
};

TEST_F(GracefulStopTest, AStopSavesAsksForTheShutdownAndLetsTheServerEndByItself) {
    auto& server = start_stand_in();
    server.request_stop_server();
    wait_for("✅ 服务器已退出");
    // Both report the end: the server runner when the process exits, the stop once it saw that.
    wait_until([&] { return view.server_controls.size() >= 4 && !server.graceful_stop_running(); },
               "the end of the stop");

    EXPECT_TRUE(std::filesystem::exists(save_marker()));
    EXPECT_LT(position(">>> 正在停止服务器..."), position("💾 正在保存游戏..."));
    EXPECT_LT(position("💾 正在保存游戏..."), position("LogGame: Game saved as velquarry_stop"));
    EXPECT_LT(position("LogGame: Game saved as velquarry_stop"), position("⏹ 正在关闭服务器..."));
    EXPECT_LT(position("⏹ 正在关闭服务器..."), position("服务器退出码: 0"));
    EXPECT_THAT(messages(), Not(Contains(killed_line())));
    EXPECT_THAT(messages(), Not(Contains(StartsWith("⚠️"))));
    EXPECT_THAT(messages(), Not(Contains(::testing::HasSubstr(TOKEN))));
    EXPECT_THAT(view.server_controls, ElementsAre(RUNNING, STOPPING, STOPPED, STOPPED));  // runner and stop
    EXPECT_FALSE(server.graceful_stop_running());
}

// Whenever the graceful stop cannot finish, the server is ended by image name as before.
struct Fallback {
    const char* name;
    std::string api_lines;  // stand-in script lines
    std::string token;      // the api_token field
    std::chrono::milliseconds shutdown_wait;
    std::string reason;  // start of the log line that gives it up; empty: never tried
    bool saved;          // the save marker is written
};

void PrintTo(const Fallback& fallback, std::ostream* out) {
    *out << fallback.name;
}

class GracefulStopFallbackTest : public GracefulStopTest, public ::testing::WithParamInterface<Fallback> {};

TEST_P(GracefulStopFallbackTest, EndsTheServerByImageName) {
    const Fallback& fallback = GetParam();
    vars.set_text("api_token", fallback.token);
    timings.server_api_timeout = 300ms;
    timings.shutdown_wait = fallback.shutdown_wait;
    auto& server = start_stand_in(fallback.api_lines);

    server.stop_server();
    wait_for(test::KILLED_EXIT_LINE);
    wait_for_stopped_state();

    EXPECT_THAT(messages(), Contains(killed_line()));
    if (fallback.reason.empty()) {
        EXPECT_THAT(messages(), Not(Contains("💾 正在保存游戏...")));
    } else {
        EXPECT_LT(position("💾 正在保存游戏..."), position(killed_line()));
        EXPECT_THAT(messages(), Contains(StartsWith(fallback.reason)));
    }
    EXPECT_EQ(std::filesystem::exists(save_marker()), fallback.saved);
    EXPECT_THAT(messages(), Not(Contains("⚠️ 异常退出，5秒后自动重启...")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GracefulStopFallbackTest,
    ::testing::Values(
        Fallback{"NoToken", "", "", 10s, "", false},
        Fallback{"WrongToken", "", "wrong", 10s, "⚠️ 保存请求失败 (HTTP 401)，改为强制停止",
                 false},
        Fallback{"SaveRefused", "api SaveGame refuse\n", TOKEN, 10s,
                 "⚠️ 保存请求失败 (HTTP 401)，改为强制停止", false},
        Fallback{"SaveHangs", "api SaveGame hang\n", TOKEN, 10s, "⚠️ 保存请求失败 (", false},
        Fallback{"ShutdownHangs", "api Shutdown hang\n", TOKEN, 10s, "⚠️ 关闭请求失败 (", true},
        Fallback{"NoExitInTime", "api Shutdown linger\n", TOKEN, 300ms,
                 "⚠️ 服务器 0 秒内未退出，改为强制停止", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GracefulStopTest, TheWaitForTheExitShowsInTheLog) {
    timings.shutdown_wait = 600ms;
    auto& server = start_stand_in("api Shutdown linger\n");
    server.stop_server();
    wait_for_stopped_state();
    EXPECT_THAT(messages(), Contains(StartsWith("⏳ 等待服务器退出... 剩余 ")));
    EXPECT_LT(position("⏹ 正在关闭服务器..."), position(killed_line()));
}

TEST_F(GracefulStopTest, ASecondStopDuringTheWaitEndsTheServerAtOnce) {
    timings.shutdown_wait = 30s;
    auto& server = start_stand_in("api Shutdown linger\n");
    server.request_stop_server();
    wait_for("⏹ 正在关闭服务器...");
    EXPECT_TRUE(server.graceful_stop_running());

    server.request_stop_server();
    wait_for(test::KILLED_EXIT_LINE);
    wait_for("✅ 服务器已退出");  // the first stop sees the exit instead of waiting on
    wait_for_stopped_state();
    // The kill's own report may come after the exit it caused (under wine, taskkill ends late).
    wait_for(killed_line());
    EXPECT_EQ(count("💾 正在保存游戏..."), 1u);
    EXPECT_FALSE(server.graceful_stop_running());
}

TEST_F(GracefulStopTest, ARestartSavesAndStartsAgainAfterTheServerEnded) {
    auto& server = start_stand_in();
    dispatcher.run_pending();
    view.server_controls.clear();
    server.restart_server();
    wait_for("ready", 2);
    dispatcher.run_pending();

    EXPECT_TRUE(std::filesystem::exists(save_marker()));
    EXPECT_LT(position("服务器退出码: 0"), position(">>> 正在启动服务器...", 2));
    EXPECT_THAT(messages(), Not(Contains(killed_line())));
    EXPECT_THAT(view.server_controls, ElementsAre(RESTARTING, RUNNING));
}

// ---------------------------------------------------------------------------------------------
// Crash-loop guard
// ---------------------------------------------------------------------------------------------

class CrashLoopTest : public test::SupervisorFixture {
protected:
    void SetUp() override {
        SupervisorFixture::SetUp();
        timings.restart_delay = 10ms;
        test::install_stand_in(executable(), "exit 3\n");
    }
};

TEST_F(CrashLoopTest, FiveQuickCrashesEndTheRestartsUntilTheNextStart) {
    auto& server = make_supervisor();
    server.start_server();
    wait_for(CRASH_LOOP_TEXT);
    wait_for_stopped_state();

    EXPECT_EQ(count(">>> 正在启动服务器..."), 5u);
    EXPECT_EQ(count("🔄 执行自动重启..."), 4u);
    EXPECT_THAT(view.messages, ElementsAre(std::string("警告|") + CRASH_LOOP_TEXT));
    EXPECT_FALSE(server.pending_restart());

    server.start_server();  // counts afresh: five more runs before the guard stops again
    wait_for(CRASH_LOOP_TEXT, 2);
    wait_for_stopped_state();
    EXPECT_EQ(count(">>> 正在启动服务器..."), 10u);
    EXPECT_EQ(view.messages.size(), 2u);
}

// Crashes farther apart than the window allows for five keep being restarted.
TEST_F(CrashLoopTest, CrashesSpreadOverMoreThanTheWindowKeepBeingRestarted) {
    timings.crash_window = 10min;
    auto& server = make_supervisor();
    server.start_server();
    for (size_t crash = 1; crash <= 7; ++crash) {
        // Posted work (the restart's start) runs only until this crash's run has started, so
        // that the clock moves on between any two crashes.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (count("⚠️ 异常退出，5秒后自动重启...") < crash) {
            if (count(">>> 正在启动服务器...") < crash) {
                dispatcher.run_pending();
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "crash " << crash;
            std::this_thread::sleep_for(2ms);
        }
        clock.advance(3min);
    }
    test::write_stand_in_script(executable(), "exit 0\n");
    wait_for("服务器退出码: 0");
    wait_for_stopped_state();

    EXPECT_EQ(count("🔄 执行自动重启..."), 7u);
    EXPECT_THAT(messages(), Not(Contains(CRASH_LOOP_TEXT)));
    EXPECT_THAT(view.messages, IsEmpty());
    EXPECT_FALSE(server.pending_restart());
}

}  // namespace
}  // namespace vq
