#include "platform/line_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::platform {
namespace {

std::vector<std::string> lines_of(LineBuffer& buffer) {
    std::vector<std::string> lines;
    while (auto line = buffer.next_line()) {
        lines.push_back(*line);
    }
    return lines;
}

TEST(LineBuffer, SplitsAtLineBreaksWhateverThePieces) {
    LineBuffer buffer(100);
    buffer.append("first\r\nsec");
    EXPECT_EQ(lines_of(buffer), std::vector<std::string>{"first\r"});
    buffer.append("ond\n\nthird");
    EXPECT_EQ(lines_of(buffer), (std::vector<std::string>{"second", ""}));
    EXPECT_EQ(buffer.rest(), "third");
    EXPECT_EQ(buffer.rest(), std::nullopt);
}

TEST(LineBuffer, ALongLineIsCutAndItsRestDroppedUpToItsEnd) {
    LineBuffer buffer(10);
    buffer.append("0123456");
    buffer.append("789abcdef");
    EXPECT_TRUE(lines_of(buffer).empty());
    for (int i = 0; i < 1000; ++i) {
        buffer.append("xxxxxxxxxx");  // dropped, not kept
    }
    buffer.append("yy\nnext\n0123456789ABC");
    EXPECT_EQ(lines_of(buffer), (std::vector<std::string>{"0123456789…", "next"}));
    EXPECT_EQ(buffer.rest(), "0123456789…");
}

TEST(LineBuffer, ALineOfExactlyTheBoundIsWhole) {
    LineBuffer buffer(4);
    buffer.append("abcd\nabcde\n");
    EXPECT_EQ(lines_of(buffer), (std::vector<std::string>{"abcd", "abcd…"}));
}

TEST(LineBuffer, TheCutNeverSplitsAUtf8Sequence) {
    LineBuffer buffer(7);
    buffer.append("ab中文字\n");  // 2 + 3 × 3 bytes: "文" would straddle the bound
    EXPECT_EQ(lines_of(buffer), std::vector<std::string>{"ab中…"});
}

}  // namespace
}  // namespace vq::platform
