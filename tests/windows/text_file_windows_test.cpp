#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text_file.h"
#include "windows_test_support.h"

namespace vq::platform {
namespace {

TEST(TextFileWindowsTest, TextFilesAreWrittenWithCrLf) {
    EXPECT_EQ(TEXT_LINE_END, "\r\n");
    test::TempDir dir;
    const auto file = dir / L"server_config.json";
    write_file_atomically(file, with_platform_line_ends("{\n    \"server_name\": \"服务器\"\n}\n"));
    EXPECT_EQ(test::read_bytes(file), "{\r\n    \"server_name\": \"服务器\"\r\n}\r\n");
    EXPECT_EQ(read_file(file), "{\r\n    \"server_name\": \"服务器\"\r\n}\r\n");
}

TEST(TextFileWindowsTest, AtomicWriteReplacesWithoutLeftovers) {
    test::TempDir dir(L"存档 folder");
    const auto file = dir / L"设置.json";
    test::write_bytes(file, "an older and longer content");
    write_file_atomically(file, "new");
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TextFileWindowsTest, FailedWriteSaysWhy) {
    test::TempDir dir;
    try {
        write_file_atomically(dir / L"missing-folder" / L"settings.json", "x");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("missing-folder"));
    }
    EXPECT_THROW(read_file(dir / L"absent"), std::runtime_error);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

}  // namespace
}  // namespace vq::platform
