// Replacing a running executable on Windows: it can be neither overwritten nor deleted, but it
// can be renamed aside, which is how an update puts the new program in place.

#include <gtest/gtest.h>

#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "windows_test_support.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileReplaceWindowsTest, ARunningProgramIsMovedAsideAndTheNewOneTakesItsPlace) {
    test::TempDir dir;
    const fs::path program = dir / L"VelquarryServerManager.exe";
    fs::copy_file(test::helper_program(L"idle_helper.exe"), program);
    ProcessOptions options;
    options.arguments = {path_to_utf8(program)};
    options.input = ProcessOptions::Input::Null;
    auto running = ChildProcess::start(options);
    ASSERT_TRUE(running->read_line().has_value());  // "ready": it runs from that file now

    std::error_code error;
    EXPECT_FALSE(fs::remove(program, error));  // in use: what a plain overwrite runs into
    const fs::path staged = dir / L"VelquarryServerManager.exe.new-update";
    test::write_bytes(staged, "new program");
    const auto aside = replace_file_in_use(staged, program, ".old-update");
    ASSERT_TRUE(aside.has_value());
    EXPECT_EQ(aside->filename(), L"VelquarryServerManager.exe.old-update");
    EXPECT_EQ(test::read_bytes(program), "new program");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_FALSE(fs::remove(*aside, error));  // still running: it stays until the next start
    EXPECT_EQ(running->poll(), std::nullopt);

    // A second update while the first leftover is still in use steps over it.
    test::write_bytes(staged, "newer program");
    const auto second = replace_file_in_use(staged, program, ".old-update");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->filename(), L"VelquarryServerManager.exe.old-update-1");
    EXPECT_EQ(test::read_bytes(program), "newer program");

    kill_by_image_name("VelquarryServerManager.exe.old-update", std::chrono::seconds(10));
    kill_by_image_name("VelquarryServerManager.exe", std::chrono::seconds(10));
    running->wait();
    EXPECT_TRUE(fs::remove(*aside, error)) << error.message();
}

}  // namespace
}  // namespace vq::platform
