#include "net/hmac.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::net {
namespace {

std::string hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

// The test cases of RFC 4231, among them keys shorter and longer than the hash's block.
TEST(HmacTest, GivesTheCodesOfTheStandardsTestCases) {
    const struct {
        std::string key;
        std::string message;
        const char* code;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(hex(hmac_sha256(c.key, c.message)), c.code);
    }
}

}  // namespace
}  // namespace vq::net
