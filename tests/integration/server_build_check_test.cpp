// The game server's build check against the real stand-in SteamCMD: a server it installed, the
// builds it reports per branch, its cache, and its failures. The test thread plays the
// interface thread.

#include "history/server_build_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "history/server_build.h"
#include "install/server_installer.h"
#include "platform/process.h"
#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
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
    ThemeEngine theme;
    bool installing = false;
    std::string branch = "public";
    ServerBuildCheck check(ServerBuildCheck::Context{log, dispatcher, view, theme,
                                                     [&] {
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
    EXPECT_EQ(view.button_tooltips.back(), std::make_pair(std::string("install"), std::string()));

    branch = "experimental";
    run_check();
    EXPECT_EQ(check.labels()[1].text, "有新版本: 120");
    EXPECT_EQ(check.labels()[1].color, theme.color("warning"));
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

}  // namespace
}  // namespace vq
