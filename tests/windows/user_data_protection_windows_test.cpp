#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/user_data_protection.h"

namespace vq::platform {
namespace {

TEST(UserDataProtectionWindowsTest, DpapiRoundTripOfAToken) {
    for (const std::string token :
         {"令牌-123", "a-long-api-token-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", ""}) {
        const std::string stored = protect_for_current_user(token);
        EXPECT_THAT(stored, ::testing::StartsWith("dpapi:"));
        EXPECT_TRUE(is_protected_form(stored));
        EXPECT_EQ(stored.find(token.empty() ? "\x01" : token), std::string::npos)
            << "the token shows in clear";
        EXPECT_EQ(unprotect_for_current_user(stored), token);
    }
}

TEST(UserDataProtectionWindowsTest, ValuesThatCannotBeOpenedGiveNothing) {
    const std::string stored = protect_for_current_user("token");
    std::string tampered = stored;
    tampered[tampered.size() / 2 + 3] = tampered[tampered.size() / 2 + 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(unprotect_for_current_user(tampered), std::nullopt);
    EXPECT_EQ(unprotect_for_current_user("dpapi:%%%"), std::nullopt);
    EXPECT_EQ(unprotect_for_current_user("dpapi:"), std::nullopt);
    // The Linux form is recognised as protected but cannot be opened here.
    EXPECT_TRUE(is_protected_form("secretbox:AAAA"));
    EXPECT_EQ(unprotect_for_current_user("secretbox:AAAA"), std::nullopt);
    EXPECT_FALSE(is_protected_form("plain-token"));
}

}  // namespace
}  // namespace vq::platform
