// "立即更新" with versions side by side: the new version goes into a folder of its own, whole and on
// disk before the server stops, and the pointer names it only then. A flat install moves to the
// layout on its first update from a package in it.

#include <gtest/gtest.h>

#include "platform/version_layout.h"
#include "unit/update/self_update_fixture.h"
#include "update/changelogs.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using platform::VersionPointer;

// The program folder as a versions-layout install of v0.4.7 leaves it, running from its folder.
class VersionUpdateTest : public test::SelfUpdateTest {
protected:
    void SetUp() override {
        SelfUpdateTest::SetUp();
        fs::remove(program / "VelquarryServerManager");
        test::write_bytes(program / "VelquarryServerManager", "launcher");
        old_program = platform::version_dir(program, "v0.4.7") / "VelquarryServerManager";
        fs::create_directories(old_program.parent_path());
        test::write_bytes(old_program, "old program");
        platform::write_version_pointer(program, {"v0.4.7", ""});
        platform::record_good_start(program, "v0.4.7");
        context.program_file = old_program;
    }
    // A package in the versions layout: the launcher and versions/<version>/.
    void publish_layout_package(const std::string& folder = "v0.4.8") {
        server.publish_package({{"Velquarry/VelquarryServerManager", "new launcher"},
                                {"Velquarry/versions/" + folder + "/VelquarryServerManager", "new program"},
                                {"Velquarry/versions/" + folder + "/resources/web_server.so", "module"}},
                               "v0.4.8");
    }
    fs::path new_folder() const { return platform::version_dir(program, "v0.4.8"); }

    fs::path old_program;
};

TEST_F(VersionUpdateTest, TheNewVersionGetsItsOwnFolderAndThePointerNamesItAfterTheStop) {
    publish_layout_package();
    std::atomic<bool> whole_at_stop{false};
    std::atomic<bool> old_current_at_stop{false};
    context.take_lease = [&](bool& stopped) {
        whole_at_stop = test::read_bytes(new_folder() / "resources" / "web_server.so") == "module";
        old_current_at_stop = platform::read_version_pointer(program)->current == "v0.4.7";
        stopped = server_running.exchange(false);
        stops += stopped ? 1 : 0;
        return MaintenanceHold();
    };
    server_running = true;
    check_and_update();

    EXPECT_EQ(stops.load(), 1);
    EXPECT_TRUE(whole_at_stop.load());
    EXPECT_TRUE(old_current_at_stop.load());
    EXPECT_EQ(platform::read_version_pointer(program), (VersionPointer{"v0.4.8", "v0.4.7"}));
    EXPECT_EQ(test::read_bytes(new_folder() / "VelquarryServerManager"), "new program");
    // The launcher is never replaced; the old version stays for a rollback.
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "launcher");
    EXPECT_EQ(test::read_bytes(old_program), "old program");
    EXPECT_EQ(test::read_bytes(program / "server_config.json"), "{}");
    EXPECT_FALSE(fs::exists(program / "temp_update"));
    EXPECT_FALSE(platform::has_started_well(program, "v0.4.8"));
    EXPECT_EQ(load_local_update_history(program / "update_history.txt").entries(),
              (std::vector<std::pair<std::string, std::string>>{{"v0.4.8", "新功能"}}));
    EXPECT_TRUE(has_message("✅ 已切换至版本 v0.4.8"));
    EXPECT_EQ(state.local_version(), "v0.4.8");
    EXPECT_EQ(relaunches.load(), 1);
}

// A package with the program's files at its top (as older releases were made) becomes the
// version folder whole, under the version its signed metadata names.
TEST_F(VersionUpdateTest, APlainPackageBecomesTheVersionFolder) {
    check_and_update();
    EXPECT_EQ(platform::read_version_pointer(program), (VersionPointer{"v0.4.8", "v0.4.7"}));
    EXPECT_EQ(test::read_bytes(new_folder() / "VelquarryServerManager"), "new program");
    EXPECT_EQ(test::read_bytes(new_folder() / "resources" / "web_server.so"), "module");
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "launcher");
    EXPECT_FALSE(fs::exists(program / "resources"));
}

// What a cut-off earlier install left under the new version's name is replaced, not mixed in.
TEST_F(VersionUpdateTest, AFolderLeftByACutOffInstallIsReplacedWhole) {
    publish_layout_package();
    fs::create_directories(new_folder() / "plugins");
    test::write_bytes(new_folder() / "plugins" / "half.so", "half");
    test::write_bytes(new_folder() / "VelquarryServerManager", "half");
    check_and_update();
    EXPECT_EQ(test::read_bytes(new_folder() / "VelquarryServerManager"), "new program");
    EXPECT_FALSE(fs::exists(new_folder() / "plugins"));
    EXPECT_EQ(platform::read_version_pointer(program)->current, "v0.4.8");
}

TEST_F(VersionUpdateTest, APackageThatCannotBecomeAVersionChangesNothing) {
    const struct {
        std::vector<test::ArchiveEntry> entries;
        std::string message;
    } cases[] = {
        {{{"Velquarry/VelquarryServerManager", "l"}, {"Velquarry/versions/v0.4.8/readme.txt", "x"}},
         "更新包中缺少程序 VelquarryServerManager"},
        {{{"Velquarry/versions/v0.4.8/VelquarryServerManager", "a"},
          {"Velquarry/versions/v0.4.9/VelquarryServerManager", "b"}},
         "更新包的 versions 文件夹含有多个版本"},
        {{{"Velquarry/versions/v0.4.7/VelquarryServerManager", "a"}}, "版本 v0.4.7 已是当前版本"},
        {{{"Velquarry/versions/bad name/VelquarryServerManager", "a"}}, "更新包的版本名无效: bad name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        view.messages.clear();
        view.update_dialogs.clear();
        server.publish_package(c.entries, "v0.4.8");
        server_running = true;
        check_and_update();
        EXPECT_EQ(view.messages, std::vector<std::string>{"更新错误|" + c.message});
        EXPECT_TRUE(server_running.load());
        EXPECT_EQ(platform::read_version_pointer(program), (VersionPointer{"v0.4.7", ""}));
        EXPECT_EQ(test::read_bytes(old_program), "old program");
        EXPECT_FALSE(fs::exists(new_folder()));
        EXPECT_FALSE(fs::exists(program / "temp_update"));
        EXPECT_FALSE(fs::exists(program / "update_history.txt"));
        EXPECT_EQ(relaunches.load(), 0);
    }
}

// A flat install (the program beside the settings) and a package in the versions layout: the
// version folder and the pointer first, then the launcher takes the program's name. The flat
// files stay; nothing is deleted before the new version has started.
using FlatInstallTest = test::SelfUpdateTest;

TEST_F(FlatInstallTest, AFlatInstallMovesToTheVersionsLayoutOnItsFirstUpdate) {
    context.program_file = program / "VelquarryServerManager";
    fs::create_directories(program / "resources");
    test::write_bytes(program / "resources" / "web_server.so", "old module");
    server.publish_package({{"Velquarry/VelquarryServerManager", "new launcher"},
                            {"Velquarry/versions/v0.4.8/VelquarryServerManager", "new program"}},
                           "v0.4.8");
    std::atomic<bool> launcher_at_stop{true};
    context.take_lease = [&](bool& stopped) {
        launcher_at_stop = test::read_bytes(program / "VelquarryServerManager") != "old program";
        stopped = server_running.exchange(false);
        return MaintenanceHold();
    };
    server_running = true;
    check_and_update();

    EXPECT_FALSE(launcher_at_stop.load());
    EXPECT_EQ(platform::read_version_pointer(program), (VersionPointer{"v0.4.8", ""}));
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "new launcher");
    EXPECT_EQ(test::read_bytes(platform::version_dir(program, "v0.4.8") / "VelquarryServerManager"),
              "new program");
    EXPECT_EQ(test::read_bytes(program / "resources" / "web_server.so"), "old module");
    EXPECT_EQ(test::read_bytes(program / "server_config.json"), "{}");
    EXPECT_EQ(relaunches.load(), 1);
    // The program the launcher starts now tells itself apart from the flat one.
    const auto started = platform::version_dir(program, "v0.4.8") / "VelquarryServerManager";
    EXPECT_EQ(platform::running_version(started), "v0.4.8");
    EXPECT_EQ(platform::program_home(started), program);
    EXPECT_EQ(platform::program_home(program / "VelquarryServerManager"), program);
}

TEST_F(FlatInstallTest, AFlatPackageOverAFlatInstallStillGoesInPlace) {
    context.program_file = program / "VelquarryServerManager";
    check_and_update();
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "new program");
    EXPECT_FALSE(fs::exists(platform::versions_dir(program)));
}

}  // namespace
}  // namespace vq
