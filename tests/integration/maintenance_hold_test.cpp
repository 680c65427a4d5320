// The maintenance hold: while work replaces the server's files nothing starts the server, from
// any source, with the real stand-in server; and the restore of a backup that takes it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "automation/backup_manager.h"
#include "automation/backup_records.h"
#include "server/server_supervisor.h"
#include "stand_in.h"
#include "supervisor_fixture.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::KILLED_EXIT_LINE;
using test::STOPPED;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using MaintenanceHoldTest = test::SupervisorFixture;

const std::string REFUSED_BOX = std::string("提示|") + MAINTENANCE_TEXT;

TEST_F(MaintenanceHoldTest, AHoldCancelsAPendingCrashRestartAndRefusesEveryStart) {
    test::install_stand_in(executable(), "exit 3\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    {
        const MaintenanceHold hold = server.take_maintenance_hold();
        EXPECT_TRUE(server.maintenance_held());
        EXPECT_FALSE(server.pending_restart());
        pass(timings.restart_delay);
        server.start_server();                      // the header's button
        server.start_server(Origin::Unattended);    // the web control end
        server.restart_server(Origin::Unattended);  // its restart
        dispatcher.run_pending();

        EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
        EXPECT_THAT(messages(), Contains("ℹ️ 自动重启已取消"));
        EXPECT_THAT(messages(), Not(Contains("🔄 执行自动重启...")));
        EXPECT_THAT(messages(), Not(Contains(">>> 正在停止服务器...")));
        EXPECT_EQ(count(MAINTENANCE_TEXT), 3u);
        EXPECT_THAT(view.messages, ElementsAre(REFUSED_BOX));  // a box only for the person at the window
        EXPECT_EQ(view.server_controls.back(), STOPPED);
    }
    EXPECT_FALSE(server.maintenance_held());
    test::write_stand_in_script(executable(), "exit 0\n");
    server.start_server();
    wait_for("服务器退出码: 0");
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
}

TEST_F(MaintenanceHoldTest, ATimetableStartWaitsForTheLastHoldToGo) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    MaintenanceHold restore = server.take_maintenance_hold();
    MaintenanceHold copy = restore;  // as a worker keeps one
    server.start_server(Origin::Timetable);
    MaintenanceHold install = server.take_maintenance_hold();
    restore.release();
    copy.release();
    dispatcher.run_pending();
    EXPECT_THAT(messages(), ElementsAre(MAINTENANCE_TEXT));
    EXPECT_TRUE(server.maintenance_held());

    install.release();
    dispatcher.run_pending();
    wait_for("ready");
    EXPECT_THAT(messages(), ElementsAre(MAINTENANCE_TEXT, "⏰ 维护结束，执行定时启动", ">>> 正在启动服务器...",
                                        ::testing::StartsWith("命令: "), "ready"));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(server.server_running());
}

TEST_F(MaintenanceHoldTest, AStopDropsATimetableStartThatWaitsForTheHold) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    MaintenanceHold hold = server.take_maintenance_hold();
    server.start_server(Origin::Timetable);
    server.stop_server();  // the timetable's stop of the same evening, say
    hold.release();
    dispatcher.run_pending();
    EXPECT_EQ(count(">>> 正在启动服务器..."), 0u);
    EXPECT_FALSE(server.server_running());
}

// The restart's own start does not happen under the hold; the server, meant to run, is started
// once the hold has gone (by the owner's return to its desired state, not by the restart).
TEST_F(MaintenanceHoldTest, AHoldDuringTheRestartPauseCancelsTheRestartsStart) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.start_server();
    wait_for("ready");
    server.restart_server();
    wait_for(KILLED_EXIT_LINE);
    wait_until([&] { return !dispatcher.waiting_delays().empty(); }, "the restart's pause");
    {
        const MaintenanceHold hold = server.take_maintenance_hold();
        dispatcher.run_pending();
        EXPECT_EQ(view.server_controls.back(), STOPPED);
        EXPECT_EQ(count(">>> 正在启动服务器..."), 1u);
    }
    pass(timings.restart_pause);
    wait_for("ready", 2);

    EXPECT_EQ(count(MAINTENANCE_TEXT), 1u);
    EXPECT_EQ(count(LEASE_END_START_TEXT), 1u);
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_LT(position(LEASE_END_START_TEXT), position(">>> 正在启动服务器...", 2));
    EXPECT_TRUE(server.server_running());
}

// "还原" pressed within the delay after a crash: the crash restart must not start the server
// while its saves are replaced (it would keep the old world and save it over the restored one).
class RestoreUnderHoldTest : public test::SupervisorFixture {
protected:
    fs::path saves = dir / "saves";
    fs::path location = dir / "backups";
    std::unique_ptr<BackupManager> backups;
    std::unique_ptr<BackupRecords> records;

    void SetUp() override {
        SupervisorFixture::SetUp();
        config.load_config();
        config.modify([&](Json& s) {
            s["install_path"] = (dir / "root").string();
            s["save_game_path"] = saves.string();
            s["backup_locations"] =
                Json::array({{{"type", "local"}, {"path", location.string()}, {"enabled", true}}});
        });
        backups = std::make_unique<BackupManager>(with_timings(timings), config);
    }
    void TearDown() override {
        records.reset();
        SupervisorFixture::TearDown();
    }
    void write_world(const std::string& version) {
        fs::create_directories(saves);
        test::write_bytes(saves / "world.sav", "world " + version);
    }
    // A backup of "v1" under "v2" saves, the list shown, and a supervisor of the stand-in with
    // `script`, as the program wires them.
    ServerSupervisor& prepare(const std::string& script) {
        timings.stop_settle_wait = 0ms;
        test::install_stand_in(executable(), script);
        write_world("v1");
        EXPECT_TRUE(backups->perform_backup()) << ::testing::PrintToString(messages());
        write_world("v2");
        clock.advance(60s);
        auto& server = make_supervisor();
        records = std::make_unique<BackupRecords>(
            with_timings(timings), config, *backups,
            BackupRecordsActions{[&server] { return server.lease_would_stop(); },
                                 [&server] { return server.take_lease(Origin::Restore); }});
        records->refresh_backup_list();
        wait_until([&] { return !view.backup_lists.empty() && !view.backup_lists.back().empty(); },
                   "the list of backups");
        return server;
    }
    void wait_for_restore() {
        wait_until([&] { return !records->restore_running(); }, "the restore");
        dispatcher.run_pending();
    }
    size_t restored_position() const {
        const auto all = messages();
        const auto it = std::find_if(all.begin(), all.end(), [](const std::string& line) {
            return line.starts_with("✅ 已还原备份 ");
        });
        return static_cast<size_t>(it - all.begin());
    }
};

TEST_F(RestoreUnderHoldTest, APendingCrashRestartDoesNotStartTheServerUnderTheRestore) {
    auto& server = prepare("exit 3\n");
    server.start_server();
    wait_for("⚠️ 异常退出，5秒后自动重启...");
    test::write_stand_in_script(executable(), "print ready\nwait 60000\n");  // runs when started again
    records->restore_backup(0);  // confirmed; the server is not running, so no stop is asked
    wait_for_restore();
    pass(timings.restart_delay);
    wait_for("ready");

    // The crash restart's own start was cancelled by the lease; the server, still meant to run,
    // was started again when the lease ended, after the restore.
    EXPECT_THAT(messages(), Contains("ℹ️ 自动重启已取消"));
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_LT(restored_position(), position(">>> 正在启动服务器...", 2));
    EXPECT_EQ(test::read_bytes(saves / "world.sav"), "world v1");
    EXPECT_EQ(view.messages.back(), "成功|存档已还原");
    EXPECT_FALSE(server.maintenance_held());
}

TEST_F(RestoreUnderHoldTest, ARunningServerIsStoppedFirstAndNoStartLandsDuringTheRestore) {
    auto& server = prepare("print ready\nwait 60000\n");
    server.start_server();
    wait_for("ready");

    records->restore_backup(0);        // yes, and yes to stopping the server
    server.start_server(Origin::Web);  // the web control end, during the restore
    wait_for_restore();
    wait_for("ready", 2);

    // The web end's start made no second server (it ran, or was held); the server came back
    // once, after the restore, as it was meant to run.
    EXPECT_EQ(count(">>> 正在启动服务器..."), 2u);
    EXPECT_LT(position(">>> 正在停止服务器..."), restored_position());
    EXPECT_LT(restored_position(), position(">>> 正在启动服务器...", 2));
    EXPECT_EQ(test::read_bytes(saves / "world.sav"), "world v1");
    EXPECT_EQ(view.messages.back(), "成功|存档已还原");
}

}  // namespace
}  // namespace vq
