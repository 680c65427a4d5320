// Server supervision with the real stand-in server: launch, output, exit, automatic restart,
// stop by image name and restart. The test thread plays the interface thread.

#include "server/server_supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "stand_in.h"
#include "supervisor_fixture.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::KILLED_EXIT_LINE;
using test::RESTARTING;
using test::RUNNING;
using test::STOPPED;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ServerSupervisorTest = test::SupervisorFixture;

TEST_F(ServerSupervisorTest, StartLogsTheCommandLineAndEveryOutputLine) {
    test::install_stand_in(
        executable(),
        "args\nprint hello\nprint \nbytes ff 66 6f 6f 0a\njoin Ann\nleave Ann\nleave Bob\nexit 0\n");
    vars.set_text("game_port", "7001");  // unsaved field values count
    vars.set_text("custom_params", R"(  -log "b c" d\ e C:\Games  )");
    auto& server = make_supervisor();

    server.start_server();
    wait_for("服务器退出码: 0");
    wait_for_stopped_state();

    const std::string exe = executable().string();
    EXPECT_THAT(
        messages(),
        ElementsAre(">>> 正在启动服务器...",
                    "命令: " + exe +
                        " -Port=7001 -ReliablePort=8888 -ini:Game:[/Script/Engine.GameSession]:MaxPlayers=4"
                        " -log b c d e C:Games",
                    "arg[0]: " + exe, "arg[1]: -Port=7001", "arg[2]: -ReliablePort=8888",
                    "arg[3]: -ini:Game:[/Script/Engine.GameSession]:MaxPlayers=4", "arg[4]: -log",
                    "arg[5]: b c", "arg[6]: d e", "arg[7]: C:Games", "hello",
                    "\xEF\xBF\xBD"
                    "foo",
                    "LogNet: Join succeeded: Ann", "👤 玩家加入，当前在线: 1",
                    "LogNet: UNetConnection::Close: Player Disconnected: Ann", " 玩家离开，当前在线: 0",
                    "LogNet: UNetConnection::Close: Player Disconnected: Bob", " 玩家离开，当前在线: 0",
                    "服务器退出码: 0"));
    using Event = std::pair<ProgramEventKind, std::string>;
    EXPECT_THAT(
        reported(),
        ElementsAre(Event{ProgramEventKind::ServerStarted, ""}, Event{ProgramEventKind::PlayerJoined, "Ann"},
                    Event{ProgramEventKind::PlayerLeft, "Ann"}, Event{ProgramEventKind::PlayerLeft, "Bob"},
                    Event{ProgramEventKind::ServerStopped, ""}));
    EXPECT_THAT(view.server_controls, ElementsAre(RUNNING, STOPPED));
    EXPECT_FALSE(server.manual_stop_requested());
    EXPECT_FALSE(server.server_running());
    EXPECT_NE(server.server_process(), nullptr);  // kept after an exit of its own
}

TEST_F(ServerSupervisorTest, StartChecksTheInstallRootAndTheExecutable) {
    auto& server = make_supervisor();
    server.start_server();
    vars.set_text("install_path", "");
    server.start_server();
    dispatcher.run_pending();
    EXPECT_THAT(view.messages, ElementsAre("错误|服务器文件不存在", "错误|请先设置安装根目录"));
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_THAT(view.server_controls, IsEmpty());
}

TEST_F(ServerSupervisorTest, AFieldThatIsNoNumberEndsTheStartWithAStartError) {
    test::install_stand_in(executable(), "exit 0\n");
    vars.set_text("beacon_port", "abc");
    auto& server = make_supervisor();
    server.start_server();
    wait_for_stopped_state();
    EXPECT_THAT(messages(), ElementsAre(">>> 正在启动服务器...", "启动错误: beacon_port 不是整数: \"abc\""));
}

TEST_F(ServerSupervisorTest, ACrashIsRestartedAfterTheDelay) {
    test::install_stand_in(executable(), "exit 3\n");
    auto& server = make_supervisor();

    server.start_server();
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    EXPECT_TRUE(server.pending_restart());
    test::write_stand_in_script(executable(), "exit 0\n");
    // Exactly the delay: not a millisecond earlier.
    dispatcher.advance(timings.restart_delay - 1ms);
    dispatcher.run_pending();
    EXPECT_EQ(count("🔄 执行自动重启..."), 0u);
    dispatcher.advance(1ms);
    dispatcher.run_pending();
    EXPECT_EQ(count("🔄 执行自动重启..."), 1u);
    wait_for("服务器退出码: 0");
    wait_for_stopped_state();

    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_THAT(messages(),
                ElementsAre(">>> 正在启动服务器...", ::testing::StartsWith("命令: "), "服务器退出码: 3",
                            "⚠️ 异常退出，5秒后自动重启...", "🔄 执行自动重启...",
                            ">>> 正在启动服务器...", ::testing::StartsWith("命令: "), "服务器退出码: 0"));
    EXPECT_THAT(view.server_controls, ElementsAre(RUNNING, RUNNING, STOPPED));
    EXPECT_FALSE(server.pending_restart());
}

TEST_F(ServerSupervisorTest, AStopDuringTheDelayCancelsTheRestart) {
    test::install_stand_in(executable(), "exit 3\n");
    auto& server = make_supervisor();

    server.start_server();
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    server.request_stop_server();
    pass(timings.restart_delay);
    wait_for("ℹ️ 自动重启已取消");
    wait_for_stopped_state();

    EXPECT_THAT(messages(), Not(Contains("🔄 执行自动重启...")));
    EXPECT_THAT(messages(), Not(Contains(::testing::StartsWith("✅"))));
    EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
    EXPECT_FALSE(server.pending_restart());
}

// A stop that comes once the delay is over but before the interface thread has made the start
// (the blocking stop of an install, a restore or the program's update, on a worker) still wins:
// the restart never lands behind it.
TEST_F(ServerSupervisorTest, AStopAfterTheDelayRanOutStillCancelsTheRestart) {
    test::install_stand_in(executable(), "exit 3\n");
    auto& server = make_supervisor();

    server.start_server();
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    wait_until([&] { return !dispatcher.waiting_delays().empty(); }, "the restart's delay");
    dispatcher.advance(timings.restart_delay);  // the restart is due, not yet made
    std::thread worker([&] { server.stop_server(); });
    worker.join();
    dispatcher.run_pending();
    wait_for_stopped_state();

    EXPECT_THAT(messages(), Contains("ℹ️ 自动重启已取消"));
    EXPECT_THAT(messages(), Not(Contains("🔄 执行自动重启...")));
    EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
    EXPECT_FALSE(server.server_running());
}

TEST_F(ServerSupervisorTest, NoRestartWhenSwitchedOffInTheFormOrAfterACleanExit) {
    test::install_stand_in(executable(), "exit 3\n");
    auto& server = make_supervisor();
    vars.set_boolean("auto_restart", false);  // switched off in the form, not saved
    server.start_server();
    wait_for("服务器退出码: 3");
    wait_for_stopped_state();

    vars.set_boolean("auto_restart", true);
    test::write_stand_in_script(executable(), "exit 0\n");
    server.start_server();
    wait_for("服务器退出码: 0");
    wait_until([&] { return view.server_controls.size() == 4; }, "second stopped state");
    dispatcher.advance(timings.restart_delay);
    dispatcher.run_pending();

    EXPECT_THAT(messages(), Not(Contains("⚠️ 异常退出，5秒后自动重启...")));
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_THAT(view.server_controls, ElementsAre(RUNNING, STOPPED, RUNNING, STOPPED));
}

TEST_F(ServerSupervisorTest, AnExecutableRemovedBeforeTheRestartEndsInAMessage) {
    test::install_stand_in(executable(), "exit 3\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    std::filesystem::remove(executable());
    pass(timings.restart_delay);
    wait_for("🔄 执行自动重启...");
    wait_until([&] { return !view.messages.empty(); }, "message box");
    EXPECT_THAT(view.messages, ElementsAre("错误|服务器文件不存在"));
    EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
}

TEST_F(ServerSupervisorTest, AStopEndsTheServerByImageNameWithoutARestart) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");
    EXPECT_TRUE(server.server_running());

    server.stop_server();
    EXPECT_EQ(server.server_process(), nullptr);
    wait_for(KILLED_EXIT_LINE);
    wait_for_stopped_state();

    const auto all = messages();
    EXPECT_LT(position(">>> 正在停止服务器..."), position("✅ 已结束: " + names.executable));
    EXPECT_THAT(all, Not(Contains("⚠️ 异常退出，5秒后自动重启...")));
    EXPECT_FALSE(server.manual_stop_requested());  // cleared by the runner that saw the exit
}

TEST_F(ServerSupervisorTest, AStopWithNothingRunningLogsNoSuccess) {
    auto& server = make_supervisor();
    server.stop_server();
    dispatcher.run_pending();
    EXPECT_THAT(messages(), ElementsAre(">>> 正在停止服务器..."));
    EXPECT_THAT(view.server_controls, ElementsAre(STOPPED));
    EXPECT_EQ(server.server_process(), nullptr);
    EXPECT_TRUE(server.manual_stop_requested());
}

// Whether a process was ended comes from the kill's status; its text names the image, and a name
// may hold the very word a success message would.
TEST_F(ServerSupervisorTest, ANameThatReadsLikeSuccessEndsNothingWhenNothingRuns) {
    names.image_names = {names.executable + "成功"};
    auto& server = make_supervisor();
    server.stop_server();
    EXPECT_THAT(messages(), ElementsAre(">>> 正在停止服务器..."));
}

// The stop ends its own server's process tree: no tool by image name that could time out, and
// nothing else of the image names.
TEST_F(ServerSupervisorTest, AStopEndsItsOwnServerWithoutAToolThatCouldFail) {
    timings.kill_timeout = 0ms;
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");
    server.stop_server();
    wait_for(KILLED_EXIT_LINE);
    dispatcher.run_pending();
    EXPECT_THAT(messages(), Contains("✅ 已结束: " + names.executable));
    EXPECT_THAT(messages(), Not(Contains(::testing::StartsWith("❌"))));
    EXPECT_EQ(view.server_controls.back(), STOPPED);
    EXPECT_FALSE(server.server_running());
}

TEST_F(ServerSupervisorTest, RestartStopsWaitsAndStartsAgainWithoutFreezingTheCaller) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");

    server.restart_server();  // returns at once: the stop runs on a worker, the pause on the dispatcher
    EXPECT_TRUE(server.manual_stop_requested());
    pass(timings.restart_pause);
    wait_for("ready", 2);

    const auto all = messages();
    EXPECT_EQ(position(">>> 重启服务器...") + 1, position(">>> 正在停止服务器..."));
    EXPECT_LT(position(">>> 正在停止服务器..."), position("✅ 已结束: " + names.executable));
    EXPECT_LT(position("✅ 已结束: " + names.executable), position(">>> 正在启动服务器...", 2));
    EXPECT_EQ(count(KILLED_EXIT_LINE), 1u);
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_THAT(all, Not(Contains("⚠️ 异常退出，5秒后自动重启...")));
    EXPECT_TRUE(server.server_running());
    EXPECT_EQ(view.server_controls.back(), RUNNING);
}

// From the restart until its own start the buttons show the restart (start unavailable), never
// the stopped state, although the old server's runner ends during the pause.
TEST_F(ServerSupervisorTest, RestartKeepsStartUnavailableUntilItsOwnStart) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");
    dispatcher.run_pending();
    view.server_controls.clear();

    server.restart_server();
    wait_for(KILLED_EXIT_LINE);  // the old runner has ended and posted its end
    dispatcher.run_pending();
    EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
    EXPECT_THAT(view.server_controls, ElementsAre(RESTARTING));
    pass(timings.restart_pause);
    wait_for("ready", 2);
    dispatcher.run_pending();
    EXPECT_THAT(view.server_controls, ElementsAre(RESTARTING, RUNNING));
}

// A start (the timetable's, or the web control end's) or a stop during the restart's pause takes
// the place of the restart's own start: one server at most.
TEST_F(ServerSupervisorTest, AStartOrStopDuringTheRestartPauseCancelsTheRestartsStart) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");

    server.restart_server();
    wait_for(KILLED_EXIT_LINE);
    wait_until([&] { return !dispatcher.waiting_delays().empty(); }, "the restart's pause");
    server.start_server();
    wait_for("ready", 2);
    pass(timings.restart_pause);
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_EQ(view.server_controls.back(), RUNNING);

    server.restart_server();
    server.request_stop_server();
    wait_for(KILLED_EXIT_LINE, 2);
    pass(timings.restart_pause);
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_EQ(view.server_controls.back(), STOPPED);
    EXPECT_FALSE(server.server_running());
}

// The exit of a server that a stop ended is noticed only after a new start has cleared the stop
// flag (a helper process keeps its output open): it must not restart the server, nor show the
// stopped state while the new server runs.
TEST_F(ServerSupervisorTest, AStopIsBoundToTheServerItEnded) {
    const auto shipping = server_dir() / (names.executable + "-Shipping");
    names.image_names = {names.executable + "-Shipping"};
    test::install_stand_in(shipping, "print ready\nwait 60000\n");
    test::write_bytes(executable(), "#!/bin/sh\nsleep 2 &\nexec \"" + shipping.string() + "\" \"$@\"\n");
    std::filesystem::permissions(executable(), std::filesystem::perms::owner_all);
    auto& server = make_supervisor();

    server.start_server();
    wait_for("ready");
    server.stop_server();
    wait_for_stopped_state();
    server.start_server();
    EXPECT_FALSE(server.manual_stop_requested());
    wait_for(KILLED_EXIT_LINE);
    wait_for("ready", 2);
    dispatcher.run_pending();

    EXPECT_THAT(messages(), Not(Contains("⚠️ 异常退出，5秒后自动重启...")));
    EXPECT_EQ(view.server_controls.back(), RUNNING);
    EXPECT_TRUE(server.server_running());
}

// A hung server is restarted like the restart button does, but the restart counts as an abnormal
// exit: hangs and crashes together make a crash loop, after which the server is stopped and left.
TEST_F(ServerSupervisorTest, AHungServerIsRestartedAndHangsCountTowardsTheCrashLoop) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");

    for (size_t hang = 1; hang < CRASH_LOOP_EXITS; ++hang) {
        server.restart_hung_server(5min);
        wait_for(KILLED_EXIT_LINE, hang);
        pass(timings.restart_pause);
        wait_for("ready", hang + 1);
    }
    EXPECT_EQ(count("⚠️ 服务器 5 分钟无响应，正在重启"), CRASH_LOOP_EXITS - 1);
    EXPECT_LT(position("⚠️ 服务器 5 分钟无响应，正在重启"), position(">>> 重启服务器..."));
    EXPECT_EQ(count(">>> 正在启动服务器..."), CRASH_LOOP_EXITS);

    server.restart_hung_server(5min);
    wait_for(CRASH_LOOP_TEXT);
    wait_for(KILLED_EXIT_LINE, CRASH_LOOP_EXITS);
    wait_for_stopped_state();
    EXPECT_EQ(count(">>> 正在启动服务器..."), CRASH_LOOP_EXITS);
    EXPECT_FALSE(server.server_running());
    EXPECT_TRUE(dispatcher.waiting_delays().empty()) << "no start waits after a crash loop";

    // Nothing is done for a server that is not running. (Counted by its own lines: the stop's
    // worker may still log how the processes ended.)
    const auto hang_lines = count("⚠️ 服务器 5 分钟无响应，正在重启");
    const auto restarts = count(">>> 重启服务器...");
    server.restart_hung_server(5min);
    dispatcher.run_pending();
    EXPECT_EQ(count("⚠️ 服务器 5 分钟无响应，正在重启"), hang_lines);
    EXPECT_EQ(count(">>> 重启服务器..."), restarts);
    EXPECT_FALSE(server.server_running());
    EXPECT_TRUE(dispatcher.waiting_delays().empty());
}

}  // namespace
}  // namespace vq
