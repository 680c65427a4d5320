#include <gtest/gtest.h>

#include "core/program_version.h"

namespace vq {
namespace {

// A build that trusts the repository's test key says so in its window title; a release does not.
TEST(ProgramTitleTest, ATestBuildSaysSoInItsWindowTitle) {
    EXPECT_EQ(is_test_build(), VQ_EXPECT_TEST_BUILD != 0);
    EXPECT_EQ(program_title("v1.2.3"), VQ_EXPECT_TEST_BUILD != 0 ? "Velquarry服务器管理器 v1.2.3 【测试版本】"
                                                                 : "Velquarry服务器管理器 v1.2.3");
}

}  // namespace
}  // namespace vq
