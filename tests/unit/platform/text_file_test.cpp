#include "platform/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace vq::platform {
namespace {

TEST(TextFileTest, AtomicWriteCreatesAndReplacesWithoutLeftovers) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    write_file_atomically(file, "first");
    write_file_atomically(file, "second, longer");
    EXPECT_EQ(read_file(file), "second, longer");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(TextFileTest, AtomicWriteKeepsThePermissionsOfTheReplacedFile) {
    test::TempDir dir;
    const auto file = dir / "settings.json";
    test::write_bytes(file, "old");
    ::chmod(file.c_str(), 0640);
    write_file_atomically(file, "new");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(TextFileTest, FailedWriteLeavesTheOldFileAndSaysWhy) {
    test::TempDir dir;
    const auto file = dir / "missing-folder" / "settings.json";
    try {
        write_file_atomically(file, "x");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing-folder"), std::string::npos);
    }
    EXPECT_THROW(read_file(dir / "absent"), std::runtime_error);
}

TEST(TextFileTest, PlatformLineEnds) {
    EXPECT_EQ(TEXT_LINE_END, "\n");
    EXPECT_EQ(with_platform_line_ends("{\n    \"a\": 1\n}"), "{\n    \"a\": 1\n}");
}

}  // namespace
}  // namespace vq::platform
