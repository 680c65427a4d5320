// The launcher, a real process in a program folder with versions side by side: it starts the
// current version with its own arguments and returns that program's exit code, and rolls back a
// version that has failed twice in a row to report a good start.

#include <gtest/gtest.h>

#include "launcher/launch_choice.h"
#include "platform/process.h"
#include "platform/version_layout.h"
#include "support/test_support.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using platform::VersionPointer;

// Each test starts with a fresh program folder holding the launcher and two installed versions,
// but no version pointer. A test that needs one writes it before its first launch, and one test
// relies on there being none.
class LauncherTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "Velquarry";
    // The += joins the extension on without a path separator, so the name gains the launcher's own
    // suffix where the platform has one and stays bare where it has none.
    fs::path program_name = fs::path("VelquarryServerManager") += fs::path(VQ_LAUNCHER).extension();

    void SetUp() override {
        fs::create_directories(home);
        fs::copy_file(VQ_LAUNCHER, home / program_name);
        add_version("v1.0");
        add_version("v2.0");
    }
    void add_version(const std::string& version) {
        const auto folder = platform::version_dir(home, version);
        fs::create_directories(folder);
        fs::copy_file(VQ_VERSION_STAND_IN, folder / program_name, fs::copy_options::overwrite_existing);
    }
    struct Run {
        std::string output;
        int code = -1;
    };
    // Takes the arguments by value because the program's path is put in front of them. The working
    // directory is the parent of the program folder, so the launcher cannot count on being started
    // from its own folder.
    Run launch(std::vector<std::string> arguments = {}) {
        arguments.insert(arguments.begin(), (home / program_name).string());
        auto process =
            platform::ChildProcess::start({arguments, dir.path(), platform::ProcessOptions::Input::Null});
        Run run;
        // An empty line still holds a value and keeps the loop going; only the end of the output
        // stops it. Reading everything before wait() keeps a child from blocking on a full pipe.
        while (auto line = process->read_line()) {
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();  // a Windows program's text output
            }
            // Lines are joined without a trailing newline, so a single line compares equal to
            // plain text.
            run.output += (run.output.empty() ? "" : "\n") + *line;
        }
        run.code = process->wait();
        return run;
    }
    // A missing history file reads as empty text, so a test can check that nothing was recorded
    // yet.
    std::string history() const {
        const auto file = home / "update_history.txt";
        return fs::exists(file) ? test::read_bytes(file) : "";
    }
};

TEST_F(LauncherTest, TheCurrentVersionRunsWithTheLaunchersArgumentsAndExitCode) {
    platform::write_version_pointer(home, {"v2.0", "v1.0"});
    const auto run = launch({"--good", "two words", "--exit", "7"});
    EXPECT_EQ(run.output, "ran v2.0 --good two words --exit 7");
    EXPECT_EQ(run.code, 7);
    EXPECT_TRUE(platform::has_started_well(home, "v2.0"));
    // Started well, it is never counted again, however often it ends badly.
    for (int i = 0; i < 3; ++i) {
        // Without --good, two such starts would make the third go to v1.0 if they were counted;
        // here all three must run v2.0.
        EXPECT_EQ(launch({"--exit", "3"}).output, "ran v2.0 --exit 3");
    }
    EXPECT_EQ(platform::read_version_pointer(home), (VersionPointer{"v2.0", "v1.0"}));
}

TEST_F(LauncherTest, AVersionThatFailsToStartTwiceInARowIsRolledBack) {
    platform::write_version_pointer(home, {"v2.0", "v1.0"});
    EXPECT_EQ(launch().output, "ran v2.0");
    EXPECT_EQ(launch().output, "ran v2.0");
    EXPECT_EQ(platform::read_start_attempts(home).count, 2);
    EXPECT_EQ(history(), "");
    // The third start goes to the previous version, which stays current.
    EXPECT_EQ(launch({"--good"}).output, "ran v1.0 --good");
    // The previous entry is emptied by the rollback, so the version that failed is no longer one
    // to go back to.
    EXPECT_EQ(platform::read_version_pointer(home), (VersionPointer{"v1.0", ""}));
    EXPECT_NE(history().find("=== v1.0 @ "), std::string::npos) << history();
    EXPECT_NE(history().find("已回退: v2.0 连续 2 次未能正常启动，已回退至 v1.0"), std::string::npos)
        << history();
    EXPECT_NE(test::read_bytes(home / "launcher.log").find("已回退至 v1.0"), std::string::npos);
    EXPECT_EQ(launch().output, "ran v1.0");
}

TEST_F(LauncherTest, OneGoodStartBetweenFailuresKeepsTheVersion) {
    platform::write_version_pointer(home, {"v2.0", "v1.0"});
    EXPECT_EQ(launch().output, "ran v2.0");
    EXPECT_EQ(launch({"--good"}).output, "ran v2.0 --good");
    // Had the count survived the good start, this failure would be the second and the next launch
    // would run v1.0.
    EXPECT_EQ(launch().output, "ran v2.0");
    EXPECT_EQ(launch().output, "ran v2.0");
    EXPECT_EQ(platform::read_version_pointer(home)->current, "v2.0");
}

TEST_F(LauncherTest, WithoutAPreviousVersionAFailingVersionKeepsBeingStarted) {
    platform::write_version_pointer(home, {"v2.0", ""});
    // The third start is the one that would roll back, but with an empty previous entry there is
    // nothing to go to.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(launch().output, "ran v2.0");
    }
}

TEST_F(LauncherTest, AVersionWhoseProgramIsMissingGoesStraightBack) {
    platform::write_version_pointer(home, {"v2.0", "v1.0"});
    fs::remove(platform::version_dir(home, "v2.0") / program_name);
    // The very first launch already runs v1.0: a missing program does not have to use up two
    // attempts.
    EXPECT_EQ(launch().output, "ran v1.0");
    EXPECT_NE(history().find("已回退: v2.0 的程序文件缺失"), std::string::npos) << history();
}

TEST_F(LauncherTest, NoVersionToStartIsSaidAndEndsWithAnError) {
    // Both version folders exist, yet without a pointer the launcher picks neither; the reason
    // goes to its log and not to its output.
    const auto run = launch();
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(test::read_bytes(home / "launcher.log").find("找不到当前版本"), std::string::npos);
}

// Only after the current version started well do the others go, but for the previous one.
TEST_F(LauncherTest, UnusedVersionsGoOnlyAfterAGoodStart) {
    add_version("v0.9");
    platform::write_version_pointer(home, {"v2.0", "v1.0"});
    EXPECT_EQ(platform::remove_unused_versions(home), 0);
    EXPECT_TRUE(fs::exists(platform::version_dir(home, "v0.9")));
    platform::record_good_start(home, "v2.0");
    // Of three folders only v0.9 goes: v2.0 is current, and v1.0 is kept as the one a rollback
    // needs.
    EXPECT_EQ(platform::remove_unused_versions(home), 1);
    EXPECT_FALSE(fs::exists(platform::version_dir(home, "v0.9")));
    EXPECT_TRUE(fs::exists(platform::version_dir(home, "v1.0") / program_name));
    EXPECT_TRUE(fs::exists(platform::version_dir(home, "v2.0") / program_name));
}

TEST(VersionPointerTest, OnlyAPointerThisProgramWroteIsRead) {
    test::TempDir dir;
    fs::create_directories(platform::versions_dir(dir.path()));
    const auto file = platform::versions_dir(dir.path()) / "current.txt";
    // An unusable previous entry, whether invalid or the same as the current one, is dropped and
    // the current one kept, while an unusable current entry voids the whole pointer. The last case
    // starts with a valid line and is still refused because of the 5000 characters after it.
    const struct {
        std::string text;
        std::optional<VersionPointer> pointer;
    } cases[] = {
        {"current=v2.0\nprevious=v1.0\n", VersionPointer{"v2.0", "v1.0"}},
        {"current=v2.0\r\nprevious=v1.0\r\n", VersionPointer{"v2.0", "v1.0"}},
        {"previous=v1.0\ncurrent=v2.0\n", VersionPointer{"v2.0", "v1.0"}},
        {"current=v2.0\n", VersionPointer{"v2.0", ""}},
        {"current=v2.0\nprevious=v2.0\n", VersionPointer{"v2.0", ""}},
        {"current=v2.0\nprevious=../x\n", VersionPointer{"v2.0", ""}},
        {"current=../../etc\n", std::nullopt},
        {"current=.hidden\n", std::nullopt},
        {"", std::nullopt},
        {"current=" + std::string(65, 'a') + "\n", std::nullopt},
        {"current=v2.0\n" + std::string(5000, '#'), std::nullopt},
    };
    for (const auto& c : cases) {
        test::write_bytes(file, c.text);
        EXPECT_EQ(platform::read_version_pointer(dir.path()), c.pointer) << c.text.substr(0, 40);
    }
    // Writing is stricter than reading: a name that is not a plain folder name throws instead of
    // giving an empty result.
    EXPECT_THROW(platform::write_version_pointer(dir.path(), {"a/b", ""}), std::invalid_argument);
}

}  // namespace
}  // namespace vq
