// The real program, started more than once: one copy per program folder. A second start from the
// same folder hands over to the running copy and ends; a copy in another folder (another install)
// runs beside it.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/instance_hand_over.h"
#include "platform/process.h"
#include "platform/version_layout.h"
#include "support/test_support.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The program with its resources in a folder of its own (it keeps its settings beside itself).
fs::path copy_program(const fs::path& folder) {
    const fs::path program = VQ_PROGRAM_FILE;
    fs::create_directories(folder);
    fs::copy_file(program, folder / program.filename());
    const fs::path resources = program.parent_path() / "resources";
    if (fs::exists(resources)) {
        fs::copy(resources, folder / "resources", fs::copy_options::recursive);
    }
    return folder / program.filename();
}

std::unique_ptr<platform::ChildProcess> start_program(const fs::path& program) {
    return platform::ChildProcess::start({{program.string(), "-platform", "offscreen"},
                                          program.parent_path(),
                                          platform::ProcessOptions::Input::Null});
}

// Polls (bounded) until `condition` holds.
template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class ProgramCopies {
public:
    ~ProgramCopies() {
        for (auto& copy : copies_) {
            copy->end_tree();
            copy->wait();
        }
    }
    platform::ChildProcess& start(const fs::path& program) {
        copies_.push_back(start_program(program));
        return *copies_.back();
    }

private:
    std::vector<std::unique_ptr<platform::ChildProcess>> copies_;
};

TEST(ProgramFolderTest, ASecondStartFromTheSameFolderHandsOverAndAnotherFolderRunsBesideIt) {
    test::TempDir dir;
    const auto first_program = copy_program(dir.path() / "install-a");
    const auto other_program = copy_program(dir.path() / "install-b");
    ProgramCopies copies;

    auto& first = copies.start(first_program);
    // Up and listening once it answers a start (which shows its window: offscreen here).
    ASSERT_TRUE(within(60s, [&] { return platform::request_hand_over(first_program.parent_path()); }));

    auto& second = copies.start(first_program);
    std::optional<int> second_exit;
    ASSERT_TRUE(within(30s, [&] { return (second_exit = second.poll()).has_value(); }))
        << "the second copy of one folder must end";
    EXPECT_EQ(*second_exit, 0) << "it handed over";
    EXPECT_FALSE(first.poll().has_value()) << "the first copy goes on";

    // Another install is another program: it claims its own folder and keeps running.
    auto& other = copies.start(other_program);
    ASSERT_TRUE(within(60s, [&] { return platform::request_hand_over(other_program.parent_path()); }));
    EXPECT_FALSE(other.poll().has_value());
    EXPECT_FALSE(first.poll().has_value());
}

TEST(ProgramFolderTest, AFolderFreedByAnEndedCopyIsClaimedByTheNextStart) {
    test::TempDir dir;
    const auto program = copy_program(dir.path() / "install");
    ProgramCopies copies;
    auto& first = copies.start(program);
    ASSERT_TRUE(within(60s, [&] { return platform::request_hand_over(program.parent_path()); }));
    // Killed, as by a power cut or the task manager: the system frees the lock with the process.
    first.end_tree();
    first.wait();

    auto& next = copies.start(program);
    ASSERT_TRUE(within(60s, [&] { return platform::request_hand_over(program.parent_path()); }));
    EXPECT_FALSE(next.poll().has_value()) << "the next start runs instead of handing over to nobody";
}

// Laid out as a release is: the launcher under the program's name, the program in
// versions/v1.0/. Started through the launcher it keeps its settings beside the launcher, reports
// its good start, and claims the launcher's folder: a second start through the launcher hands over.
TEST(ProgramFolderTest, ThroughTheLauncherTheProgramLivesInTheLaunchersFolder) {
    test::TempDir dir;
    const fs::path home = dir.path() / "install";
    const auto program = copy_program(platform::version_dir(home, "v1.0"));
    const fs::path launcher = home / program.filename();
    fs::copy_file(VQ_LAUNCHER, launcher);
    platform::write_version_pointer(home, {"v1.0", ""});
    ProgramCopies copies;

    auto& first = copies.start(launcher);
    ASSERT_TRUE(within(60s, [&] { return platform::request_hand_over(home); }));
    EXPECT_TRUE(within(60s, [&] { return platform::has_started_well(home, "v1.0"); }));
    EXPECT_TRUE(within(30s, [&] { return fs::exists(home / "server_config.json"); }));
    EXPECT_FALSE(fs::exists(program.parent_path() / "server_config.json"));

    auto& second = copies.start(launcher);
    std::optional<int> second_exit;
    ASSERT_TRUE(within(30s, [&] { return (second_exit = second.poll()).has_value(); }));
    EXPECT_EQ(*second_exit, 0) << "it handed over";
    EXPECT_FALSE(first.poll().has_value());
}

}  // namespace
}  // namespace vq
