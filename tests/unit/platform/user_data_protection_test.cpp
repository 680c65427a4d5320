#include "platform/user_data_protection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/test_support.h"

namespace vq::platform {
namespace {

using ::testing::StartsWith;

class UserDataProtectionTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().string()};
};

TEST_F(UserDataProtectionTest, RoundTripWithAPrivateKeyFile) {
    const std::string stored = protect_for_current_user("令牌-123");
    EXPECT_THAT(stored, StartsWith("secretbox:"));
    EXPECT_TRUE(is_protected_form(stored));
    EXPECT_EQ(unprotect_for_current_user(stored), "令牌-123");
    EXPECT_NE(protect_for_current_user("令牌-123"), stored);  // fresh nonce every time

    struct stat info {};
    ASSERT_EQ(::stat((dir / "velquarry" / "secret.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
}

TEST_F(UserDataProtectionTest, ValuesThatCannotBeOpenedGiveNothing) {
    const std::string stored = protect_for_current_user("token");
    std::string tampered = stored;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotect_for_current_user(tampered), std::nullopt);
    EXPECT_EQ(unprotect_for_current_user("secretbox:%%%"), std::nullopt);
    EXPECT_EQ(unprotect_for_current_user("dpapi:AQAAAA=="), std::nullopt);

    // Another user's key (a different key file) cannot open it.
    test::TempDir other;
    test::ScopedEnv other_xdg{"XDG_CONFIG_HOME", other.path().string()};
    EXPECT_EQ(unprotect_for_current_user(stored), std::nullopt);
}

TEST_F(UserDataProtectionTest, PlainTokensAreNotTakenForProtectedOnes) {
    EXPECT_FALSE(is_protected_form(""));
    EXPECT_FALSE(is_protected_form("abc123"));
    EXPECT_TRUE(is_protected_form("dpapi:AQAAANCM"));
}

}  // namespace
}  // namespace vq::platform
