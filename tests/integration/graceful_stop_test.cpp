// The graceful stop (save, shutdown, wait for the exit, else the stop by image name) and the
// crash-loop guard, with the real stand-in server and its HTTPS API on a free port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/paths.h"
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
        use_server_api(TOKEN, 10s);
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
    // The fixture's API time-out: the hanging cases wait it out, and a shorter one made the
    // answered cases time out too on a loaded machine under the thread sanitizer.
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
    pass(timings.restart_pause);
    wait_for("ready", 2);
    dispatcher.run_pending();

    EXPECT_TRUE(std::filesystem::exists(save_marker()));
    EXPECT_LT(position("服务器退出码: 0"), position(">>> 正在启动服务器...", 2));
    EXPECT_THAT(messages(), Not(Contains(killed_line())));
    EXPECT_THAT(view.server_controls, ElementsAre(RESTARTING, RUNNING));
}

// A start while a stop waits for the exit (the web control end's start is not held back by the
// buttons) is refused: it would otherwise be ended by the stop's names, or be forgotten by it
// while it runs.
TEST_F(GracefulStopTest, AStartDuringTheWaitForTheExitIsRefused) {
    timings.shutdown_wait = 30s;
    auto& server = start_stand_in("api Shutdown linger\n");
    server.request_stop_server();
    wait_for("⏹ 正在关闭服务器...");

    server.start_server(Origin::Unattended);
    server.start_server();
    EXPECT_EQ(count(STOP_RUNNING_TEXT), 2u);
    EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
    EXPECT_THAT(view.messages, ElementsAre(std::string("提示|") + STOP_RUNNING_TEXT));

    server.request_stop_server();  // forced
    wait_until([&] { return !server.stop_running(); }, "the end of both stops");
    wait_for_stopped_state();
    server.start_server();
    wait_for("ready", 2);
    dispatcher.run_pending();
    EXPECT_TRUE(server.server_running());
    EXPECT_NE(server.server_process(), nullptr);
    EXPECT_EQ(view.server_controls.back(), RUNNING);
}

// A server left running when the program last ended.
class AdoptedServerTest : public GracefulStopTest {
protected:
    std::unique_ptr<platform::ChildProcess> left_running;

    void TearDown() override {
        GracefulStopTest::TearDown();  // ends it by name if a test left it
        if (left_running) {
            left_running->wait();
        }
    }
    ServerSupervisor& adopt(const std::string& api_lines = "") {
        test::install_stand_in(
            executable(), std::string("token ") + TOKEN + "\n" + api_lines + "print ready\nwait 60000\n");
        platform::ProcessOptions options;
        options.arguments = {platform::path_to_utf8(executable()), "-Port=" + vars.text("game_port")};
        options.working_dir = server_dir();
        options.input = platform::ProcessOptions::Input::Null;
        left_running = platform::ChildProcess::start(options);
        auto first = left_running->read_line().value_or("");
        if (first.ends_with('\r')) {
            first.pop_back();  // a Windows line end
        }
        EXPECT_EQ(first, "ready");
        auto& server = make_supervisor();
        server.adopt_running_server();
        dispatcher.run_pending();
        return server;
    }
};

TEST_F(AdoptedServerTest, IsStoppedWithASaveAndAWaitForItsEnd) {
    auto& server = adopt();
    EXPECT_THAT(messages(), ElementsAre(ADOPTED_TEXT));
    EXPECT_TRUE(server.server_running());
    EXPECT_THAT(view.server_controls, ElementsAre(RUNNING));
    server.start_server(Origin::Unattended);  // it runs already
    EXPECT_EQ(count(">>> 正在启动服务器..."), 0u);

    server.stop_server();

    EXPECT_TRUE(std::filesystem::exists(save_marker()));
    EXPECT_LT(position("💾 正在保存游戏..."), position("⏹ 正在关闭服务器..."));
    EXPECT_LT(position("⏹ 正在关闭服务器..."), position("✅ 服务器已退出"));
    EXPECT_THAT(messages(), Not(Contains(killed_line())));
    EXPECT_EQ(left_running->wait(), 0);  // it shut down by itself
    left_running.reset();
    EXPECT_FALSE(server.server_running());
    EXPECT_FALSE(server.server_adopted());
}

TEST_F(AdoptedServerTest, ThatDoesNotShutDownInTimeIsEndedByName) {
    timings.shutdown_wait = 300ms;
    auto& server = adopt("api Shutdown linger\n");
    server.stop_server();
    EXPECT_TRUE(std::filesystem::exists(save_marker()));
    EXPECT_THAT(messages(), Contains(StartsWith("⚠️ 服务器 0 秒内未退出")));
    EXPECT_THAT(messages(), Contains(killed_line()));
    left_running->wait();
    left_running.reset();
    EXPECT_FALSE(server.server_running());
}

// Nobody asked it to end: a crash like one of our own server's, reported and restarted.
TEST_F(AdoptedServerTest, ItsEndUnaskedIsACrashAndIsRestarted) {
    auto& server = adopt();
    platform::kill_by_image_name(names.executable, 10s);  // it ends without us
    left_running->wait();
    left_running.reset();
    wait_for(ADOPTED_EXIT_TEXT);
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    EXPECT_THAT(reported(), Contains(std::pair(ProgramEventKind::ServerCrashed, std::string())));
    EXPECT_FALSE(server.server_running());

    pass(timings.restart_delay);
    wait_for("ready");
    EXPECT_THAT(messages(), Contains("🔄 执行自动重启..."));
    EXPECT_TRUE(server.server_running());
    EXPECT_NE(server.server_process(), nullptr);
}

TEST_F(AdoptedServerTest, NothingIsAdoptedWhenNoServerRuns) {
    auto& server = make_supervisor();
    server.adopt_running_server();
    dispatcher.run_pending();
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(server.server_running());
    EXPECT_TRUE(view.server_controls.empty());
}

// ---------------------------------------------------------------------------------------------
// Crash-loop guard
// ---------------------------------------------------------------------------------------------

class CrashLoopTest : public test::SupervisorFixture {
protected:
    void SetUp() override {
        SupervisorFixture::SetUp();
        test::install_stand_in(executable(), "exit 3\n");
    }
    // Lets `crashes` crashes in a row be restarted, moving the clock on by `apart` after each.
    void restart_crashes(size_t crashes, std::chrono::seconds apart = 0s) {
        for (size_t crash = 1; crash <= crashes; ++crash) {
            wait_for("⚠️ 异常退出，5秒后自动重启...", count("🔄 执行自动重启...") + 1);
            clock.advance(apart);
            pass(timings.restart_delay);
        }
    }
};

TEST_F(CrashLoopTest, FiveQuickCrashesEndTheRestartsUntilTheNextStart) {
    auto& server = make_supervisor();
    server.start_server();
    restart_crashes(4);
    wait_for(CRASH_LOOP_TEXT);
    wait_for_stopped_state();

    EXPECT_EQ(count(">>> 正在启动服务器..."), 5u);
    EXPECT_EQ(count("🔄 执行自动重启..."), 4u);
    EXPECT_THAT(view.messages, ElementsAre(std::string("警告|") + CRASH_LOOP_TEXT));
    EXPECT_FALSE(server.pending_restart());

    server.start_server();  // counts afresh: five more runs before the guard stops again
    restart_crashes(4);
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
    restart_crashes(6, 3min);
    wait_for("⚠️ 异常退出，5秒后自动重启...", 7);
    test::write_stand_in_script(executable(), "exit 0\n");
    pass(timings.restart_delay);
    wait_for("服务器退出码: 0");
    wait_for_stopped_state();

    EXPECT_EQ(count("🔄 执行自动重启..."), 7u);
    EXPECT_THAT(messages(), Not(Contains(CRASH_LOOP_TEXT)));
    EXPECT_THAT(view.messages, IsEmpty());
    EXPECT_FALSE(server.pending_restart());
}

}  // namespace
}  // namespace vq
