// Child processes and ending them by image name, with real processes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process.h"
#include "stand_in.h"
#include "support/test_support.h"

namespace vq::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::unique_ptr<ChildProcess> shell(const std::string& command, const std::filesystem::path& working_dir = {},
                                    ProcessOptions::Input input = ProcessOptions::Input::Null) {
    ProcessOptions options;
    options.arguments = {"/bin/sh", "-c", command};
    options.working_dir = working_dir;
    options.input = input;
    return ChildProcess::start(options);
}

std::vector<std::string> all_lines(ChildProcess& process) {
    std::vector<std::string> lines;
    while (auto line = process.read_line()) {
        lines.push_back(*line);
    }
    return lines;
}

TEST(ChildProcess, ReadsStandardOutputAsLinesAndDiscardsStandardError) {
    auto process = shell(R"(printf 'a\r\n\nb\n'; echo noise >&2; printf '\377tail')");
    EXPECT_THAT(all_lines(*process), ::testing::ElementsAre("a\r", "", "b", "\xFFtail"));
    EXPECT_EQ(process->wait(), 0);
    EXPECT_EQ(process->read_line(), std::nullopt);
}

TEST(ChildProcess, RunsInTheWorkingFolderAndReportsTheExitCode) {
    test::TempDir dir;
    auto process = shell("pwd; exit 7", dir.path());
    EXPECT_THAT(all_lines(*process), ::testing::ElementsAre(std::filesystem::canonical(dir.path()).string()));
    EXPECT_EQ(process->wait(), 7);
    EXPECT_EQ(process->poll(), 7);
}

TEST(ChildProcess, ASignalGivesTheNegativeSignalNumber) {
    auto process = shell("kill -9 $$");
    EXPECT_EQ(process->wait(), -9);
}

TEST(ChildProcess, NullInputReadsAsEmpty) {
    auto process = shell("cat; echo done");
    EXPECT_THAT(all_lines(*process), ::testing::ElementsAre("done"));
}

TEST(ChildProcess, ARelativeProgramIsFoundFromOurWorkingFolderNotTheChilds) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "elsewhere");
    test::write_bytes(dir / "bin" / "hello.sh", "#!/bin/sh\necho hello from $(pwd)\n");
    std::filesystem::permissions(dir / "bin" / "hello.sh", std::filesystem::perms::owner_all);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::unique_ptr<ChildProcess> process;
    try {
        process = ChildProcess::start({{"bin/hello.sh"}, dir / "elsewhere", ProcessOptions::Input::Null});
    } catch (...) {
        std::filesystem::current_path(previous);
        throw;
    }
    std::filesystem::current_path(previous);
    EXPECT_THAT(
        all_lines(*process),
        ::testing::ElementsAre("hello from " + std::filesystem::canonical(dir / "elsewhere").string()));
}

TEST(ChildProcess, AProgramThatCannotStartThrowsWithItsName) {
    test::TempDir dir;
    const auto missing = (dir / "no-such-server").string();
    try {
        ChildProcess::start({{missing}, {}, ProcessOptions::Input::Null});
        FAIL() << "started a missing program";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(missing));
    }
    EXPECT_THROW(ChildProcess::start({{"/bin/true"}, dir / "no-such-folder", ProcessOptions::Input::Null}),
                 std::runtime_error);
}

// A Ctrl+C or a closed terminal signals the terminal's whole foreground group: a child in ours
// would end with us, the game server must not (it does not on Windows either).
TEST(ChildProcess, LeadsAProcessGroupOfItsOwnThatSignalsToOursDoNotReach) {
    // Our group is made our own first, so that the test runner and other tests are not in it.
    ::setpgid(0, 0);
    ASSERT_EQ(::getpgrp(), ::getpid());
    auto process = shell("echo started; sleep 30");
    ASSERT_EQ(process->read_line(), "started");
    const auto pid = static_cast<pid_t>(process->pid());
    EXPECT_EQ(::getpgid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());

    // What the terminal does on Ctrl+C, to our group, with ourselves shielded for the test.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
    ::kill(0, SIGINT);
    ::sigaction(SIGINT, &before, nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(process->poll(), std::nullopt);

    process->end_tree();
    EXPECT_EQ(process->wait(), -SIGKILL);
}

// end_tree ends what the child started too: here a grandchild that holds the output open, so
// that the output ends only once it is gone.
TEST(ChildProcess, EndTreeEndsTheChildrenOfTheChild) {
    auto process = shell("sleep 300 & echo started; wait");
    ASSERT_EQ(process->read_line(), "started");
    process->end_tree();
    EXPECT_EQ(process->read_line(), std::nullopt);
    EXPECT_EQ(process->wait(), -SIGKILL);
    process->end_tree();  // once it has ended: nothing
}

TEST(ChildProcess, PollAnswersWhileAnotherThreadWaits) {
    auto sleeper = shell("sleep 0.3; exit 4");
    std::optional<int> waited;
    std::thread waiter([&] { waited = sleeper->wait(); });
    EXPECT_EQ(sleeper->poll(), std::nullopt);
    waiter.join();
    EXPECT_EQ(waited, 4);
    EXPECT_EQ(sleeper->poll(), 4);
}

TEST(ChildProcess, OutlivesTheClosedOutputPipeOfItsParent) {
    // A server that writes a line every 200 ms with the shell's default signal handling, as the
    // game server's start script does. Dropping our end of its pipe is what ending this program
    // does; the server must go on running (here: go on counting in a file).
    test::TempDir dir;
    const auto counter = dir / "counter";
    auto server = shell(
        "i=0; while :; do i=$((i+1)); echo \"line $i\"; echo $i > counter.new; "
        "mv counter.new counter; sleep 0.2; done",
        dir.path());
    const auto pid = static_cast<pid_t>(server->pid());
    ASSERT_EQ(server->read_line(), "line 1");
    server.reset();

    const auto count = [&] {
        std::error_code error;
        if (!std::filesystem::exists(counter, error)) {
            return 0;
        }
        const auto text = test::read_bytes(counter);
        return text.empty() ? 0 : std::stoi(text);
    };
    const int at_close = count();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (count() < at_close + 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const int reached = count();
    int status = 0;
    const bool still_running = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(still_running) << "the server ended after its output pipe closed";
    EXPECT_GE(reached, at_close + 3);
}

class KillByImageName : public ::testing::Test {
protected:
    test::TempDir dir;

    std::unique_ptr<ChildProcess> start(const std::filesystem::path& program) {
        return ChildProcess::start({{program.string()}, dir.path(), ProcessOptions::Input::Null});
    }
    static void wait_for_line(ChildProcess& process, const std::string& expected) {
        while (auto line = process.read_line()) {
            if (*line == expected) {
                return;
            }
        }
        FAIL() << "no line " << expected;
    }
};

TEST_F(KillByImageName, EndsProcessesByExecutableNameLikeTaskkill) {
    const auto name = test::unique_name("vqkill");
    test::install_stand_in(dir / name, "print ready\nwait 60000\n");
    auto first = start(dir / name);
    auto second = start(dir / name);
    wait_for_line(*first, "ready");
    wait_for_line(*second, "ready");
    EXPECT_TRUE(image_name_running(name));

    const auto result = kill_by_image_name(name, 10s);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(result.output, HasSubstr("SUCCESS: The process \"" + name + "\" with PID " +
                                         std::to_string(first->pid()) + " has been terminated."));
    EXPECT_EQ(first->wait(), -9);
    EXPECT_EQ(second->wait(), -9);

    const auto again = kill_by_image_name(name, 10s);
    EXPECT_EQ(again.exit_status, 128);
    EXPECT_EQ(again.output, "ERROR: The process \"" + name + "\" not found.\n");
    EXPECT_FALSE(image_name_running(name));
}

TEST_F(KillByImageName, MatchesTheScriptOfAnInterpreterAndArgvZero) {
    const auto script = test::unique_name("vqscript") + ".sh";
    test::write_bytes(dir / script, "#!/bin/sh\necho ready\nwhile :; do sleep 0.1; done\n");
    std::filesystem::permissions(dir / script, std::filesystem::perms::owner_all);
    const auto link = test::unique_name("vqlink");
    std::filesystem::create_symlink("/bin/sh", dir / link);
    test::write_bytes(dir / "loop.sh", "echo ready\nwhile :; do sleep 0.1; done\n");

    auto by_script = start(dir / script);
    auto by_argv0 =
        ChildProcess::start({{(dir / link).string(), "loop.sh"}, dir.path(), ProcessOptions::Input::Null});
    wait_for_line(*by_script, "ready");
    wait_for_line(*by_argv0, "ready");

    EXPECT_TRUE(image_name_running(script));
    EXPECT_TRUE(image_name_running(link));
    EXPECT_EQ(kill_by_image_name(script, 10s).exit_status, 0);
    EXPECT_EQ(kill_by_image_name(link, 10s).exit_status, 0);
    EXPECT_EQ(by_script->wait(), -9);
    EXPECT_EQ(by_argv0->wait(), -9);
}

TEST_F(KillByImageName, LeavesOtherProcessesAloneAndHonoursTheTimeOut) {
    const auto name = test::unique_name("vqkeep");
    test::install_stand_in(dir / name, "print ready\nwait 60000\n");
    auto keep = start(dir / name);
    wait_for_line(*keep, "ready");

    EXPECT_EQ(kill_by_image_name(test::unique_name("vqnothing"), 10s).exit_status, 128);
    EXPECT_EQ(keep->poll(), std::nullopt);
    EXPECT_THROW(kill_by_image_name(name, 0ms), std::runtime_error);

    kill_by_image_name(name, 10s);
    EXPECT_EQ(keep->wait(), -9);
}

}  // namespace
}  // namespace vq::platform
