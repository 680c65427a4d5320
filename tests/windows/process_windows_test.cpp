#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/windows/utf8_windows.h"
#include "windows_test_support.h"

namespace vq::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

std::string printer() {
    return path_to_utf8(test::helper_program(L"argv_printer.exe"));
}

ProcessOptions options(std::vector<std::string> arguments, std::filesystem::path working_dir = {},
                       ProcessOptions::Input input = ProcessOptions::Input::Null) {
    ProcessOptions options;
    options.arguments = std::move(arguments);
    options.working_dir = std::move(working_dir);
    options.input = input;
    return options;
}

std::vector<std::string> all_lines(ChildProcess& child) {
    std::vector<std::string> lines;
    while (auto line = child.read_line()) {
        lines.push_back(*line);
    }
    return lines;
}

TEST(ProcessWindowsTest, ArgumentsArriveExactlyAsGiven) {
    const std::vector<std::string> arguments = {
        "plain",
        "two words",
        "",
        R"(say "hi")",
        R"(")",
        R"(C:\Program Files\Server\)",
        R"(C:\Program Files\Server\\)",
        R"(a\\"b c)",
        R"(back\slash)",
        "tab\there",
        "-ServerQueryPort=15777",
        "中文 参数",
    };
    std::vector<std::string> command{printer()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto child = ChildProcess::start(options(command, {}, ProcessOptions::Input::Inherit));

    std::vector<std::string> expected;
    for (const auto& argument : arguments) {
        expected.push_back("[" + argument + "]");
    }
    EXPECT_THAT(all_lines(*child), ElementsAreArray(expected));
    EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessWindowsTest, OutputIsReadByLineErrorsAreDiscardedAndTheExitCodeReturned) {
    auto child = ChildProcess::start(options({printer(), "--stderr", "--crlf", "--unended", "--exit=7"}));
    EXPECT_GT(child->pid(), 0);
    EXPECT_THAT(all_lines(*child), ElementsAreArray<std::string>({"[--stderr]", "[--crlf]", "[--unended]",
                                                                  "[--exit=7]", "crlf\r", "unended"}));
    EXPECT_EQ(child->wait(), 7);
    EXPECT_EQ(child->poll(), 7);
    EXPECT_EQ(child->read_line(), std::nullopt);
}

TEST(ProcessWindowsTest, RunsInTheGivenFolderWithTheNullDeviceAsInput) {
    test::TempDir dir(L"工作 folder");
    auto child = ChildProcess::start(options({printer(), "--cwd", "--stdin"}, dir.path()));
    const auto lines = all_lines(*child);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(std::filesystem::path(path_from_utf8(lines[2].substr(4))), dir.path()) << lines[2];
    EXPECT_EQ(lines[3], "stdin:EOF");
    EXPECT_EQ(child->wait(), 0);
}

TEST(ProcessWindowsTest, StartFailuresSayWhy) {
    test::TempDir dir;
    const std::string missing_program = path_to_utf8(dir / L"absent.exe");
    try {
        ChildProcess::start(options({missing_program}));
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("absent.exe"));
    }
    EXPECT_THROW(ChildProcess::start(options({printer()}, dir / L"no such folder")), std::runtime_error);
    EXPECT_THROW(ChildProcess::start(options({})), std::runtime_error);
}

TEST(ProcessWindowsTest, StopByImageNameEndsTheServerAndReportsWhenNoneRuns) {
    test::TempDir dir;
    const auto server = dir / L"FactoryServer.exe";
    std::filesystem::copy_file(test::helper_program(L"idle_helper.exe"), server);
    auto child = ChildProcess::start(options({path_to_utf8(server)}));
    const auto first = child->read_line();
    ASSERT_TRUE(first.has_value());
    EXPECT_THAT(*first, ::testing::StartsWith("ready"));
    EXPECT_EQ(child->poll(), std::nullopt);
    EXPECT_TRUE(image_name_running("factoryserver.EXE"));  // letter case aside, as taskkill

    const auto started = std::chrono::steady_clock::now();
    const KillResult killed = kill_by_image_name("FactoryServer.exe", 10s);
    EXPECT_EQ(killed.exit_status, 0) << killed.output;
    child->wait();
    // The helper would otherwise sleep for a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_THAT(killed.output, HasSubstr("FactoryServer.exe"));

    const KillResult none = kill_by_image_name("FactoryServer.exe", 10s);
    EXPECT_EQ(none.exit_status, 128) << none.output;
    EXPECT_FALSE(image_name_running("FactoryServer.exe"));
    EXPECT_THAT(none.output, HasSubstr("FactoryServer.exe"));
}

TEST(ProcessWindowsTest, ARunningProcessIsKnownByPidStartTimeAndPathUntilItsTreeIsEnded) {
    test::TempDir dir;
    const auto server = dir / L"VqIdentityServer.exe";
    std::filesystem::copy_file(test::helper_program(L"idle_helper.exe"), server);
    auto child = ChildProcess::start(options({path_to_utf8(server)}));
    ASSERT_TRUE(child->read_line().has_value());

    const auto found = processes_by_image_name("vqidentityserver.EXE");  // letter case aside
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, child->pid());
    EXPECT_TRUE(path_is_under(found[0].executable, dir.path())) << path_to_utf8(found[0].executable);
    EXPECT_EQ(found[0].executable.filename(), server.filename());
    const auto again = process_identity(child->pid());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->start_time, found[0].start_time);
    EXPECT_NE(found[0].start_time, 0u);

    EXPECT_TRUE(end_process_tree(child->pid(), 10s));
    child->wait();
    EXPECT_FALSE(process_identity(child->pid()));
    EXPECT_TRUE(processes_by_image_name("VqIdentityServer.exe").empty());
}

TEST(ProcessWindowsTest, StopByImageNameGivesUpAfterTheTimeOut) {
    try {
        kill_by_image_name("FactoryServer-Win64-Shipping.exe", 1ms);
        FAIL() << "expected a time-out";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("taskkill"));
    }
}

// Run by the windows_chinese_system test, with wine set to a Chinese system (code page 936).
TEST(ProcessWindowsTest, TaskkillTextOfAChineseSystemArrivesAsUtf8) {
    if (!environment_variable("VQ_CHINESE_SYSTEM")) {
        GTEST_SKIP() << "needs a Chinese system";
    }
    ASSERT_EQ(GetOEMCP(), 936u);
    const KillResult none = kill_by_image_name("FactoryServer-Win64-Shipping-Cmd.exe", 10s);
    EXPECT_EQ(none.exit_status, 128);
    EXPECT_THAT(none.output, HasSubstr("错误"));
    EXPECT_THAT(none.output, HasSubstr("FactoryServer-Win64-Shipping-Cmd.exe"));
}

TEST(ProcessWindowsTest, ConsoleToolOutputIsDecodedFromItsCodePage) {
    // "成功: 已终止" as a Chinese taskkill writes it in code page 936.
    EXPECT_EQ(windows::code_page_to_utf8("\xB3\xC9\xB9\xA6: \xD2\xD1\xD6\xD5\xD6\xB9", 936), "成功: 已终止");
    EXPECT_EQ(windows::code_page_to_utf8("SUCCESS", 437), "SUCCESS");
    EXPECT_EQ(windows::code_page_to_utf8("", 936), "");
}

}  // namespace
}  // namespace vq::platform
