/*
 * Checks how the auto_start setting becomes a desktop autostart entry and back. The tests set the
 * option in the config, call set_auto_start, and then compare the entry file's raw text with the
 * command that the platform code reads back from it. The command is the quoted program followed by
 * the quoted launch path.
 */
#include "automation/login_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation_test_support.h"
#include "platform/login_item.h"
#include "platform/paths.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class LoginEntryTest : public ::testing::Test, public test::AutomationFixture {
protected:
    // Where the entry is expected: below the test's own folder, so each test looks at its own
    // file.
    fs::path entry_file() const { return dir / "xdg" / "autostart" / "VelquarryServer.desktop"; }
    // Changes the setting alone; the entry follows when set_auto_start is called.
    void auto_start(bool on) {
        edit([&](Json& s) { s["auto_start"] = on; });
    }
};

TEST_F(LoginEntryTest, WrittenWhenOnAndRemovedWhenOff) {
    // Both paths contain spaces, so the Exec line is right only if program and launch path are
    // quoted separately.
    const fs::path program = dir / "Program Files" / "Velquarry Manager";
    LoginEntry entry(config, log, program, dir / "start here" / "Velquarry Manager");

    auto_start(true);
    entry.set_auto_start();
    const std::string text = test::read_bytes(entry_file());
    EXPECT_THAT(text, HasSubstr("[Desktop Entry]\n"));
    EXPECT_THAT(text, HasSubstr("Exec=\"" + program.string() + "\" \"" + (dir / "start here").string() +
                                "/Velquarry Manager\"\n"));
    // Reading the entry back must undo the file's escaping and give the plain command.
    EXPECT_EQ(platform::read_login_item(LOGIN_ITEM_NAME), entry.login_command());

    auto_start(false);
    entry.set_auto_start();
    EXPECT_FALSE(fs::exists(entry_file()));
    entry.set_auto_start();  // nothing to remove: no change, no log line
    EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(LoginEntryTest, PathsWithShellAndEscapeCharactersStayWhole) {
    const fs::path program = dir / "a $HOME `x` 50% \\ back";
    LoginEntry entry(config, log, program, program);
    auto_start(true);
    entry.set_auto_start();
    const std::string text = test::read_bytes(entry_file());
    // Two layers of escaping add up here. Quoting puts a backslash before $, ` and \, and the
    // file's string format then doubles each backslash. So $ gets two in front, the path's single
    // backslash becomes four, and % is doubled because Exec uses it for field codes.
    EXPECT_THAT(text, HasSubstr("\\\\$HOME \\\\`x\\\\` 50%% \\\\\\\\ back\""));
    EXPECT_EQ(platform::read_login_item(LOGIN_ITEM_NAME),
              "\"" + program.string() + "\" \"" + program.string() + "\"");
}

TEST_F(LoginEntryTest, EmptyLaunchPathMeansTheExecutable) {
    LoginEntry entry(config, log, "/opt/vq/manager");
    EXPECT_EQ(entry.login_command(), "\"/opt/vq/manager\" \"/opt/vq/manager\"");
}

// What the program itself uses: the running executable's full path, whatever the working folder.
TEST_F(LoginEntryTest, WithoutPathsTheEntryStartsTheRunningExecutableByItsFullPath) {
    const auto previous = fs::current_path();
    // Away from the starting folder, a path built relative to the working folder would come out
    // wrong.
    fs::current_path(dir.path());
    std::string command;
    try {
        command = LoginEntry(config, log).login_command();
    } catch (...) {
        // The working folder belongs to the whole process, so it is restored on a throw too, or
        // later tests would run inside a test folder.
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
    const fs::path executable = platform::executable_path();
    EXPECT_TRUE(executable.is_absolute());
    EXPECT_TRUE(fs::exists(executable));
    EXPECT_EQ(command, "\"" + executable.string() + "\" \"" + executable.string() + "\"");
}

TEST_F(LoginEntryTest, FailuresBecomeOneLogLine) {
    // A file where the autostart folder should be.
    fs::create_directories(dir / "xdg");
    // With a plain file in that place the folder cannot be made, so writing the entry has to fail.
    test::write_bytes(dir / "xdg" / "autostart", "not a folder");
    LoginEntry entry(config, log, "/opt/vq/manager");
    auto_start(true);
    entry.set_auto_start();

    // A path that itself contains double quotes, while the plain file is still in the way: this
    // call too must end in a log line, not an exception.
    LoginEntry quoted(config, log, "/opt/vq/\"odd\"/manager");
    quoted.set_auto_start();

    const auto lines = messages();
    // An ASSERT, because the next lines index both elements.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("开机自启设置失败: "));
    EXPECT_THAT(lines[1], ::testing::StartsWith("开机自启设置失败: "));
}

}  // namespace
}  // namespace vq
