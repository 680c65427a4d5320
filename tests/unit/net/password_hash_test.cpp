#include "net/password_hash.h"

#include <gtest/gtest.h>

namespace vq::net {
namespace {

TEST(PasswordHashTest, SaltedHashVerifiesOnlyTheRightPassword) {
    const auto first = hash_password("correct horse");
    const auto second = hash_password("correct horse");
    EXPECT_TRUE(is_password_hash(first));
    EXPECT_NE(first, second);  // fresh salt
    EXPECT_TRUE(verify_password(first, "correct horse"));
    EXPECT_FALSE(verify_password(first, "correct horse "));
    EXPECT_FALSE(verify_password("correct horse", "correct horse"));  // a plain value is not a hash
}

}  // namespace
}  // namespace vq::net
