// What identifies a running process on Linux, found by its image name, and the end of its tree.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "support/test_support.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessIdentityTest, ARunningProcessIsKnownByPidStartTimeAndExecutableUntilItsTreeIsEnded) {
    test::TempDir dir;
    const std::string name = "vqident-" + std::to_string(::getpid());
    const fs::path program = dir / name;
    fs::copy_file("/bin/sleep", program);
    ProcessOptions options;
    options.arguments = {path_to_utf8(program), "60"};
    options.input = ProcessOptions::Input::Null;
    const auto child = ChildProcess::start(options);

    // Found once the child has begun to run the program.
    std::optional<ProcessIdentity> found;
    for (int look = 0; look < 1000 && !found; ++look) {
        if (const auto all = processes_by_image_name(name); all.size() == 1) {
            found = all.front();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, child->pid());
    EXPECT_EQ(found->executable, fs::canonical(program));
    EXPECT_TRUE(path_is_under(found->executable, dir.path()));
    const auto again = process_identity(child->pid());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->start_time, found->start_time);
    EXPECT_NE(found->start_time, 0u);

    EXPECT_TRUE(end_process_tree(child->pid(), std::chrono::seconds(10)));
    EXPECT_EQ(child->wait(), -9);
    EXPECT_FALSE(process_identity(child->pid()));
    EXPECT_TRUE(processes_by_image_name(name).empty());
    EXPECT_FALSE(process_identity(0));
}

}  // namespace
}  // namespace vq::platform
