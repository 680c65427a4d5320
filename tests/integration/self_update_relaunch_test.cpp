// The whole self-update of a running program, end to end: a harness program finds a newer
// version on a local update server, replaces its own running executable with it, and starts it.

#include <gtest/gtest.h>

#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "support/test_support.h"
#include "support/update_server.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

std::string log_of(const fs::path& file) {
    std::error_code error;
    return fs::exists(file, error) ? platform::read_file(file) : std::string();
}

TEST(SelfUpdateRelaunch, TheRunningProgramReplacesItselfAndStartsTheNewVersion) {
    test::TempDir dir;
    const fs::path program = dir / "program";
    const fs::path working = dir / "elsewhere";  // as after a start at login
    fs::create_directories(program);
    fs::create_directories(working);
    const std::string name = std::string("update_harness") + VQ_EXECUTABLE_SUFFIX;
    fs::copy_file(VQ_HARNESS_V1, program / name);

    test::UpdateServer server;
    server.serve("/changelog.json", R"({"v2.0": "second"})");
    server.publish_package({{name, platform::read_file(VQ_HARNESS_V2), test::ArchiveEntry::Type::File, 0755}},
                           "v2.0");
    test::write_bytes(program / "harness_url.txt", server.base_url() + "\n");

    auto first = platform::ChildProcess::start(
        {{platform::path_to_utf8(program / name)}, working, platform::ProcessOptions::Input::Null});
    EXPECT_EQ(first->wait(), 0);
    const fs::path log_file = program / "harness.log";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (log_of(log_file).find("started v2.0") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string log = log_of(log_file);
    const auto v1 = log.find("started v1.0 in " + working.string());
    const auto installed = log.find("✅ 更新完成: 已替换 1 个文件");
    const auto v2 = log.find("started v2.0 in " + working.string());
    ASSERT_NE(v1, std::string::npos) << log;
    ASSERT_NE(installed, std::string::npos) << log;
    ASSERT_NE(v2, std::string::npos) << log;
    EXPECT_LT(v1, installed);
    EXPECT_LT(installed, v2);
    EXPECT_NE(log.find("title Velquarry服务器管理器 v2.0"), std::string::npos) << log;
    // History and download folder live beside the program, not in the working folder.
    EXPECT_TRUE(fs::exists(program / "update_history.txt"));
    EXPECT_FALSE(fs::exists(working / "update_history.txt"));
    EXPECT_FALSE(fs::exists(program / "temp_update"));
    EXPECT_EQ(platform::read_file(program / name), platform::read_file(VQ_HARNESS_V2));
}

}  // namespace
}  // namespace vq
