// The game server's build check against the real stand-in SteamCMD: a server it installed, the
// builds it reports per branch, its cache, and its failures. The test thread plays the
// interface thread.

#include "install/server_build_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "install/server_build.h"
#include "install/server_installer.h"
#include "platform/process.h"
#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// The check's SteamCMD run ends after `limit`.
Timings limited_to(std::chrono::milliseconds limit) {
    Timings timings;
    timings.server_build_check_limit = limit;
    return timings;
}
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ServerBuildCheckTest : public ::testing::Test {
protected:
    test::TempDir dir;
    BuildCheckTarget target{dir / "steamcmd" / "steamcmd.sh", dir / "steamcmd", dir / "server",
                            "experimental"};

    void SetUp() override {
        fs::create_directories(target.steamcmd_dir);
        fs::copy_file(VQ_STAND_IN_STEAMCMD, target.steamcmd_program);
        fs::permissions(target.steamcmd_program, fs::perms::owner_all);
        script("");
    }
    void script(const std::string& lines) {
        test::write_bytes(target.steamcmd_dir / "stand_in_steamcmd.txt",
                          std::string("pause 0\nserver ") + VQ_STAND_IN_SERVER + "\n" + lines);
    }
    // Installs the server on a branch with the stand-in, as the install button does.
    void install(const std::string& branch) {
        platform::ProcessOptions options;
        options.arguments = steamcmd_install_command(
            ServerPaths{target.steamcmd_dir, target.server_dir, target.steamcmd_program, {}}, branch);
        options.working_dir = target.steamcmd_dir;
        options.input = platform::ProcessOptions::Input::Null;
        const auto process = platform::ChildProcess::start(options);
        while (process->read_line()) {
        }
        ASSERT_EQ(process->wait(), 0);
    }
};

TEST_F(ServerBuildCheckTest, ComparesTheInstalledBuildWithTheBranchesNewest) {
    script("build experimental 500\n");
    install("experimental");
    EXPECT_EQ(installed_build(target.server_dir), "500");

    const struct {
        const char* script;
        const char* remote;
        const char* failure;
    } cases[] = {
        {"build experimental 500\n", "500", ""},         // same
        {"build experimental 501\n", "501", ""},         // newer
        {"exit 5\n", "", "SteamCMD 退出码: 5"},          // SteamCMD failing
        {"build experimental -\n", "", "experimental"},  // branch missing
    };
    for (const auto& c : cases) {
        script(c.script);
        const BuildCheckOutcome outcome = run_build_check(target);
        EXPECT_EQ(outcome.local, "500") << c.script;
        EXPECT_EQ(outcome.remote, c.remote) << c.script;
        if (*c.failure == '\0') {
            EXPECT_EQ(outcome.failure, "") << c.script;
        } else {
            EXPECT_THAT(outcome.failure, HasSubstr(c.failure)) << c.script;
        }
    }
}

TEST_F(ServerBuildCheckTest, TheStaleCacheIsRemovedBeforeAsking) {
    script("build experimental 700\n");
    EXPECT_EQ(run_build_check(target).remote, "700");
    ASSERT_TRUE(fs::exists(target.steamcmd_dir / "appcache" / "appinfo.vdf"));
    script("build experimental 800\n");
    EXPECT_EQ(run_build_check(target).remote, "800");
}

TEST_F(ServerBuildCheckTest, TheDashboardShowsTheBuildsAndTheNewerOneInTheTooltip) {
    script("build public 90\nbuild experimental 120\n");
    install("public");
    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    ActivityLog log(clock, dispatcher);
    test::FakeView view;
    bool installing = false;
    std::string branch = "public";
    ServerBuildCheck check(Services{log, dispatcher, view, clock, Timings{}},
                           ServerBuildCheck::Context{[&] {
                                                         auto t = target;
                                                         t.branch = branch;
                                                         return std::optional(t);
                                                     },
                                                     [&] { return installing; }});
    const auto run_check = [&] {
        check.check_server_update();
        ASSERT_TRUE(test::run_until(dispatcher, [&] { return !check.running(); }));
    };

    // A first check that fails still shows the installed build.
    script("exit 3\n");
    run_check();
    EXPECT_EQ(check.labels()[0].text, "服务器版本: 90");
    EXPECT_EQ(check.labels()[1].text, "检查失败");

    script("build public 90\nbuild experimental 120\n");
    run_check();
    EXPECT_EQ(check.labels()[0].text, "服务器版本: 90");
    EXPECT_EQ(check.labels()[1].text, "");
    EXPECT_EQ(view.button_tooltips.back(), std::make_pair(ButtonKey::Install, std::string()));

    branch = "experimental";
    run_check();
    EXPECT_EQ(check.labels()[1].text, "有新版本: 120");
    EXPECT_EQ(check.labels()[1].tone, Tone::Warning);
    EXPECT_EQ(view.button_tooltips.back().second, "有新版本: 120");

    // While SteamCMD installs nothing runs.
    installing = true;
    check.check_server_update();
    EXPECT_FALSE(check.running());
    installing = false;

    script("exit 3\n");
    const std::size_t lines = log.recent_logs().size();
    run_check();
    EXPECT_EQ(check.labels()[0].text, "服务器版本: 90");
    EXPECT_EQ(check.labels()[1].text, "检查失败");
    EXPECT_EQ(view.button_tooltips.back().second, "");
    const auto all = log.recent_logs();
    ASSERT_EQ(all.size(), lines + 1);
    EXPECT_THAT(all.back(), HasSubstr("检查服务器更新失败"));
}

// SteamCMD that never answers (and a child of it that holds the output open, as SteamCMD's own
// restart after an update does) is ended at the time limit: the check fails with one line.
TEST_F(ServerBuildCheckTest, AHungSteamCmdIsEndedWithWhatItStartedAtTheTimeLimit) {
    script("hang 600000\n");
    fs::rename(target.steamcmd_program, target.steamcmd_dir / "steamcmd_real");
    test::write_bytes(target.steamcmd_program,
                      "#!/bin/sh\n\"$(dirname \"$0\")/steamcmd_real\" \"$@\" &\nwait\n");
    fs::permissions(target.steamcmd_program, fs::perms::owner_all);

    const BuildCheckOutcome outcome = run_build_check(target, std::chrono::milliseconds(300));
    EXPECT_EQ(outcome.failure, "SteamCMD 超过 300 毫秒仍未结束，已将其结束");
    EXPECT_EQ(outcome.remote, "");

    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    ActivityLog log(clock, dispatcher);
    test::FakeView view;
    ServerBuildCheck check(
        Services{log, dispatcher, view, clock, limited_to(std::chrono::milliseconds(300))},
        ServerBuildCheck::Context{[&] { return std::optional(target); }, [] { return false; }});
    check.check_server_update();
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return !check.running(); }));
    EXPECT_EQ(check.labels()[1].text, "检查失败");
    EXPECT_THAT(
        log.recent_logs(),
        ElementsAre(HasSubstr("⚠️ 检查服务器更新失败: SteamCMD 超过 300 毫秒仍未结束")));
}

// The install button does not wait for a check: the check is ended, says so once, keeps the
// labels as they were, and the install follows when it has ended.
TEST_F(ServerBuildCheckTest, ACancelledCheckEndsSteamCmdAndLetsTheNextStepRun) {
    script("hang 600000\n");
    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    ActivityLog log(clock, dispatcher);
    test::FakeView view;
    ServerBuildCheck check(
        Services{log, dispatcher, view, clock, limited_to(std::chrono::minutes(10))},
        ServerBuildCheck::Context{[&] { return std::optional(target); }, [] { return false; }});
    const auto labels_before = check.labels();
    // The check removes SteamCMD's cache right before it starts SteamCMD.
    const auto cache = target.steamcmd_dir / "appcache" / "appinfo.vdf";
    fs::create_directories(cache.parent_path());
    test::write_bytes(cache, "stale");
    check.check_server_update();
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return !fs::exists(cache); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // SteamCMD has started (either way works)

    int installs = 0;
    check.cancel_then([&] { ++installs; });
    check.cancel_then([&] { installs += 10; });  // a second press while the check ends
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return installs > 0; }));
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(check.running());
    EXPECT_EQ(check.labels()[0].text, labels_before[0].text);
    EXPECT_EQ(check.labels()[1].text, labels_before[1].text);
    EXPECT_THAT(log.recent_logs(), ElementsAre(HasSubstr("⏹ 已取消服务器更新检查")));

    check.cancel_then([&] { ++installs; });  // no check running: at once
    EXPECT_EQ(installs, 2);
}

// Before SteamCMD is fetched nothing has failed: the build line says so in the caption tone and
// the log stays quiet.
TEST_F(ServerBuildCheckTest, WithoutSteamCmdTheLineSaysSoWithoutAFailure) {
    fs::remove(target.steamcmd_program);
    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    ActivityLog log(clock, dispatcher);
    test::FakeView view;
    ServerBuildCheck check(
        Services{log, dispatcher, view, clock, Timings{}},
        ServerBuildCheck::Context{[&] { return std::optional(target); }, [] { return false; }});
    check.check_server_update();
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return !check.running(); }));
    const auto labels = check.labels();
    EXPECT_EQ(labels[0].text, "服务器版本: 未安装");
    EXPECT_EQ(labels[1].text, "未安装 SteamCMD");
    EXPECT_EQ(labels[1].tone, Tone::Muted);
    EXPECT_EQ(check.install_tooltip(), "");
    EXPECT_TRUE(log.recent_logs().empty());
}

}  // namespace
}  // namespace vq
