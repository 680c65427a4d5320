// The automatic update of the game server with the real stand-in SteamCMD and stand-in server:
// a newer build offered by SteamCMD, a server running or not, players online or not, SteamCMD
// failing. The players online and the backup are the test's own (the seams); everything else is
// the program's. The test thread plays the interface thread.

#include "install/server_auto_update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/server_build.h"
#include "install/server_installer.h"
#include "monitor/server_monitor.h"
#include "state_api/state_api_server.h"
#include "supervisor_fixture.h"
#include "support/progress_recorder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class ServerAutoUpdateTest : public test::SupervisorFixture {
protected:
    AutoUpdateSetting setting{true, 30min, 60min};
    std::atomic<int> online{0};
    // When set, the players come from what the monitor learnt (as in the program), not `online`.
    ServerStatus* monitored = nullptr;
    bool backup_works = true;
    std::vector<bool> backups;  // whether the server ran at each backup
    ProgramEvents events{dispatcher};
    test::ProgressRecorder progress;
    std::vector<ProgramEvent> seen;
    Subscription subscription = events.subscribe([this](const ProgramEvent& e) { seen.push_back(e); });
    std::unique_ptr<ServerBuildCheck> check;
    std::unique_ptr<ServerAutoUpdate> update;

    void SetUp() override {
        SupervisorFixture::SetUp();
        timings.stop_settle_wait = 10ms;
        make_supervisor();
        steamcmd("build public 100\n");
        install_with_steamcmd();
        steamcmd("build public 101\n");
        test::write_stand_in_script(executable(), "print ready\nwait 60000\n");
        check = std::make_unique<ServerBuildCheck>(
            with_timings(timings), ServerBuildCheck::Context{[this]() -> std::optional<BuildCheckTarget> {
                                                                 const auto paths = supervisor->get_paths();
                                                                 return BuildCheckTarget{
                                                                     paths->steamcmd_program,
                                                                     paths->steamcmd_dir, paths->server_dir,
                                                                     vars.get<Setting::Branch>()};
                                                             },
                                                             [] { return false; }});
        make_update();
    }
    void make_update() {
        update.reset();
        update = std::make_unique<ServerAutoUpdate>(
            with_timings(timings),
            ServerAutoUpdate::Context{vars, *supervisor, *check, [this] { return setting; },
                                      [] { return false; },
                                      [this] {
                                          backups.push_back(supervisor->server_running());
                                          return backup_works;
                                      },
                                      [this]() -> std::optional<int> {
                                          return monitored ? monitored->players_if_known() : online.load();
                                      },
                                      &events, &progress.board()});
    }
    void TearDown() override {
        update.reset();
        check.reset();
        SupervisorFixture::TearDown();
    }

    fs::path steamcmd_dir() const { return dir / "root" / "steamcmd"; }
    void steamcmd(const std::string& lines) {
        fs::create_directories(steamcmd_dir());
        if (!fs::exists(steamcmd_dir() / names.steamcmd_program)) {
            fs::copy_file(VQ_STAND_IN_STEAMCMD, steamcmd_dir() / names.steamcmd_program);
            fs::permissions(steamcmd_dir() / names.steamcmd_program, fs::perms::owner_all);
        }
        // No answers from its cache: each check sees the builds of the moment.
        fs::remove_all(steamcmd_dir() / "appcache");
        test::write_bytes(steamcmd_dir() / "stand_in_steamcmd.txt", std::string("pause 0\nserver ") +
                                                                        VQ_STAND_IN_SERVER + "\nexecutable " +
                                                                        names.executable + "\n" + lines);
    }
    void install_with_steamcmd() {
        const int code = run_steamcmd_to_end(steamcmd_install_command(*supervisor->get_paths(), "public"),
                                             steamcmd_dir(), *supervisor, log);
        ASSERT_EQ(code, 0);
    }
    std::string installed() const { return installed_build(server_dir()); }

    // A build check, to its outcome.
    void run_check() {
        check->check_server_update();
        wait_until([&] { return !check->running(); }, "the build check");
    }
    // Looks (as the status refresh does) until the update has run to its end.
    void look_until_updated(size_t outcomes = 1) {
        wait_until(
            [&] {
                update->look();
                return count_outcomes() >= outcomes && !update->running() && !check->running();
            },
            "the automatic update");
    }
    size_t count_outcomes() const {
        return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const ProgramEvent& e) {
            return e.kind == ProgramEventKind::ServerUpdateInstalled ||
                   e.kind == ProgramEventKind::ServerUpdateFailed;
        }));
    }
    std::string update_label() const {
        for (auto it = view.labels.rbegin(); it != view.labels.rend(); ++it) {
            if (it->key == LabelKey::ServerUpdate) {
                return it->text;
            }
        }
        return {};
    }
};

TEST_F(ServerAutoUpdateTest, AServerThatIsNotRunningIsUpdatedAtOnceAndLeftStopped) {
    run_check();
    EXPECT_EQ(update_label(), "有新版本: 101");
    look_until_updated();

    EXPECT_EQ(installed(), "101");
    EXPECT_THAT(backups, ElementsAre(false));
    EXPECT_FALSE(supervisor->server_running());
    EXPECT_EQ(count(">>> 正在启动服务器..."), 0u);
    EXPECT_LT(position(">>> 服务器自动更新至 101 (分支: public)"), position("💾 更新前备份存档..."));
    EXPECT_LT(position("📦 SteamCMD 更新并校验服务器文件..."), position("✅ 服务器已自动更新至 101"));
    EXPECT_THAT(messages(), Contains(HasSubstr("verifying install"))) << "SteamCMD validates the files";
    // Its progress lines move the bar as a validation, which goes when SteamCMD ends.
    EXPECT_THAT(progress.steps(),
                ElementsAre("validate 准备 0/0", "validate 校验 2684354560/5368709120",
                            "validate 下载 537944653/5368709120", "validate 下载 2443298119/5368709120",
                            "validate 下载 4294967296/5368709120", "validate 下载 5368709120/5368709120",
                            "validate 校验 3355443200/5368709120", "validate 提交 1342177280/5368709120"));
    EXPECT_FALSE(progress.seen().back().running);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, ProgramEventKind::ServerUpdateFound);
    EXPECT_EQ(seen[0].detail, "101");
    EXPECT_EQ(seen.back().kind, ProgramEventKind::ServerUpdateInstalled);
    // The check after the update shows the new build and no newer one.
    EXPECT_EQ(update_label(), "");
    EXPECT_FALSE(supervisor->maintenance_held());
}

TEST_F(ServerAutoUpdateTest, ARunningServerWaitsForThePlayersThenIsStoppedBackedUpUpdatedAndStarted) {
    supervisor->start_server();
    wait_for("ready");
    online = 1;
    run_check();
    update->look();
    EXPECT_THAT(messages(), Contains("⏳ 新版本 101 已发布，等待玩家下线后更新（最多 60 分钟）"));
    EXPECT_EQ(update_label(), "有新版本: 101 · 将在玩家下线后自动更新");
    clock.advance(59min);
    update->look();
    EXPECT_FALSE(update->running());

    online = 0;
    look_until_updated();
    EXPECT_EQ(installed(), "101");
    EXPECT_THAT(backups, ElementsAre(false)) << "backed up after the stop";
    wait_for("ready", 2);
    EXPECT_TRUE(supervisor->server_running());
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_LT(position("✅ 服务器已自动更新至 101"), position(">>> 正在启动服务器...", 2));
}

TEST_F(ServerAutoUpdateTest, PlayersWhoStayDelayTheUpdateAtMostTheLongestWait) {
    supervisor->start_server();
    wait_for("ready");
    online = 2;
    run_check();
    update->look();
    clock.advance(60min);
    look_until_updated();
    EXPECT_THAT(messages(), Contains("⏳ 已等待 60 分钟，仍有玩家在线，开始更新"));
    EXPECT_EQ(installed(), "101");
    wait_for("ready", 2);

    // Zero: no waiting at all.
    steamcmd("build public 102\n");
    setting.max_wait = 0min;
    run_check();
    look_until_updated(2);
    EXPECT_EQ(installed(), "102");
    EXPECT_EQ(count("⏳ 新版本 102 已发布，等待玩家下线后更新（最多 0 分钟）"), 0u);
}

TEST_F(ServerAutoUpdateTest, WhileTheApiDoesNotAnswerTheUpdateWaitsAsIfPlayersWereOn) {
    // The monitor asks a state API of its own that answers too late (the server under test runs
    // its own API elsewhere, for the stop's save).
    tools::StateApiServer api;
    api.start();
    api.set_answer_delay(1min);
    FormVars monitor_vars;
    monitor_vars.define("monitor_host", FormVars::Kind::Text, "127.0.0.1");
    monitor_vars.define("game_port", FormVars::Kind::WholeNumber, api.port());
    monitor_vars.define("api_token", FormVars::Kind::Text, "");
    Timings monitor_timings;
    monitor_timings.monitor_query_timeout = 200ms;
    monitor_timings.cpu_sample_interval = 10ms;
    ServerStatus status;
    monitored = &status;
    ServerMonitor monitor(with_timings(monitor_timings), monitor_vars, status);

    supervisor->start_server();
    wait_for("ready");
    monitor.monitor_pass();
    EXPECT_EQ(status.players_if_known(), std::nullopt);
    run_check();
    update->look();
    EXPECT_THAT(messages(), Contains("⏳ 新版本 101 已发布，在线人数未知（服务器 API 无应答），"
                                     "等待玩家下线后更新（最多 60 分钟）"));
    clock.advance(59min);
    update->look();
    EXPECT_FALSE(update->running());
    EXPECT_EQ(installed(), "100");

    // Answered, with nobody on: the update goes on at once.
    api.set_answer_delay(0ms);
    api.set_state({{"numConnectedPlayers", 0}});
    monitor.monitor_pass();
    EXPECT_EQ(status.players_if_known(), 0);
    look_until_updated();
    EXPECT_EQ(installed(), "101");
    api.stop();
}

TEST_F(ServerAutoUpdateTest, AStepOfTheWallClockNeitherEndsTheWaitNorStartsTheUpdate) {
    supervisor->start_server();
    wait_for("ready");
    online = 2;
    run_check();
    update->look();
    ASSERT_THAT(messages(), Contains("⏳ 新版本 101 已发布，等待玩家下线后更新（最多 60 分钟）"));
    clock.set(clock.now() + 5h);  // the PC's clock is set, or it wakes from sleep
    update->look();
    clock.set(clock.now() - 10h);
    update->look();
    EXPECT_FALSE(update->running());
    EXPECT_EQ(count("⏳ 已等待 60 分钟，仍有玩家在线，开始更新"), 0u);
    EXPECT_EQ(installed(), "100");

    clock.advance(60min);  // the longest wait, passed
    look_until_updated();
    EXPECT_EQ(count("⏳ 已等待 60 分钟，仍有玩家在线，开始更新"), 1u);
    EXPECT_EQ(installed(), "101");
}

TEST_F(ServerAutoUpdateTest, AFailedUpdateStartsTheServerAsItWasAndBacksOffThenGivesUp) {
    supervisor->start_server();
    wait_for("ready");
    run_check();
    steamcmd("build public 101\nexit 8\n");  // from here on SteamCMD fails, its checks too
    look_until_updated();
    EXPECT_THAT(messages(), Contains("❌ 服务器自动更新失败: SteamCMD 退出码: 8"));
    EXPECT_THAT(messages(), Contains("🔁 将在 30 分钟后再次尝试自动更新"));
    EXPECT_EQ(installed(), "100");
    wait_for("ready", 2);  // the old build runs again
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, ProgramEventKind::ServerUpdateFailed);
    EXPECT_THAT(seen.back().detail, HasSubstr("101"));

    // Not again before the pause is over; then again, with pauses of 1 h and 2 h, 4 tries in all.
    supervisor->stop_server();
    for (const auto pause : {30min, 60min, 120min}) {
        clock.advance(pause - 1min);
        update->look();
        dispatcher.run_pending();
        EXPECT_FALSE(update->running()) << pause.count();
        clock.advance(1min);
        look_until_updated(count_outcomes() + 1);
    }
    EXPECT_EQ(count_outcomes(), 4u);
    EXPECT_THAT(
        messages(),
        Contains("⛔ 新版本 101 已自动更新失败 4 次，不再自动尝试（可点击“📦 安装/更新服务器”手动更新）"));
    clock.advance(24h);
    for (int i = 0; i < 5; ++i) {
        update->look();
        dispatcher.run_pending();
        EXPECT_FALSE(update->running());
    }
}

TEST_F(ServerAutoUpdateTest, ASteamCmdRunThatNeverEndsIsEndedAFailedTryAndTheServerComesBack) {
    timings.steamcmd_run_limit = 1500ms;
    make_update();
    supervisor->start_server();
    wait_for("ready");
    run_check();
    steamcmd("build public 101\ntrickle 50\n");
    look_until_updated();
    EXPECT_THAT(messages(), Contains("❌ 服务器自动更新失败: SteamCMD 超过 1500 毫秒仍未结束，已将其结束"));
    EXPECT_THAT(messages(), Contains("🔁 将在 30 分钟后再次尝试自动更新"));
    EXPECT_EQ(seen.back().kind, ProgramEventKind::ServerUpdateFailed);
    EXPECT_EQ(installed(), "100");
    wait_for("ready", 2);  // meant to run: back once the lease has ended
    EXPECT_TRUE(supervisor->server_running());
    EXPECT_FALSE(supervisor->maintenance_held());
}

TEST_F(ServerAutoUpdateTest, AnUnchangedBuildOrAFailedBackupIsAFailure) {
    steamcmd("build public 101\ninstalls 100\n");
    run_check();
    look_until_updated();
    EXPECT_THAT(messages(), Contains("❌ 服务器自动更新失败: 更新后的服务器版本为 100，不是 101"));

    backup_works = false;
    clock.advance(30min);
    const auto steamcmd_runs = count("📦 SteamCMD 更新并校验服务器文件...");
    look_until_updated(2);
    EXPECT_THAT(messages(), Contains("❌ 服务器自动更新失败: 更新前备份失败"));
    EXPECT_EQ(count("📦 SteamCMD 更新并校验服务器文件..."), steamcmd_runs) << "no update without a backup";
}

TEST_F(ServerAutoUpdateTest, AServerTheTimetableHasOffIsUpdatedAndNotStarted) {
    supervisor->start_server();
    wait_for("ready");
    timetable_off = true;
    run_check();
    look_until_updated();
    EXPECT_EQ(installed(), "101");
    EXPECT_THAT(messages(), Contains(LEASE_END_TIMETABLE_OFF_TEXT));
    dispatcher.run_pending();
    EXPECT_FALSE(supervisor->server_running());
    EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
}

TEST_F(ServerAutoUpdateTest, OffItOnlyShowsTheNewBuildAndTheScheduledCheckRunsWhenOn) {
    setting.enabled = false;
    run_check();
    for (int i = 0; i < 3; ++i) {
        clock.advance(40min);
        update->look();
        dispatcher.run_pending();
    }
    EXPECT_FALSE(update->running());
    EXPECT_EQ(installed(), "100");
    EXPECT_EQ(update_label(), "有新版本: 101");

    // On: the newer build known is updated at once (here SteamCMD fails, so it stays newer).
    setting = {true, 1min, 60min};
    steamcmd("build public 101\nexit 8\n");
    look_until_updated();
    EXPECT_THAT(messages(), Contains(">>> 服务器自动更新至 101 (分支: public)"));
    // Checks every 10 minutes at the least, counted from the moment it was turned on (which
    // checked at once).
    clock.advance(9min);
    update->look();
    EXPECT_FALSE(check->running());
    clock.advance(1min);
    update->look();
    EXPECT_TRUE(check->running());
    wait_until([&] { return !check->running(); }, "the scheduled check");
}

TEST_F(ServerAutoUpdateTest, TurnedOnLaterItLooksForANewerBuildAtOnce) {
    // Nothing is known yet (the start-up check found no SteamCMD, say); on at start-up, the first
    // scheduled check waits its interval.
    update->look();
    EXPECT_FALSE(check->running());

    setting.enabled = false;
    update->look();
    setting.enabled = true;
    update->look();  // turned on: the check runs now, and the update follows its outcome
    EXPECT_TRUE(check->running());
    look_until_updated();
    EXPECT_EQ(installed(), "101");
}

}  // namespace
}  // namespace vq
