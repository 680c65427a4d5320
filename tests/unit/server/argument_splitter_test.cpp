#include "server/argument_splitter.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

struct SplitCase {
    const char* text;
    std::vector<std::string> arguments;
};

class SplitExtraArguments : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitExtraArguments, GivesTheArgumentsAShellWouldPass) {
    EXPECT_EQ(split_extra_arguments(GetParam().text), GetParam().arguments) << "text: " << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitExtraArguments,
    ::testing::Values(
        SplitCase{"-log -Unattended", {"-log", "-Unattended"}},
        SplitCase{R"(-a "b c" d)", {"-a", "b c", "d"}}, SplitCase{R"(C:\Games)", {"C:Games"}},
        SplitCase{R"("C:\Games")", {R"(C:\Games)"}}, SplitCase{R"('C:\Games')", {R"(C:\Games)"}},
        SplitCase{R"(a\ b)", {"a b"}}, SplitCase{R"("a\\b" "a\"b" "a\nb")", {R"(a\b)", R"(a"b)", R"(a\nb)"}},
        SplitCase{R"("it's here" 'say "hi"' "say \"hi\"")", {"it's here", R"(say "hi")", R"(say "hi")"}},
        SplitCase{R"(a"b c"d 'x'"y")", {"ab cd", "xy"}}, SplitCase{R"('' a "")", {"", "a", ""}},
        SplitCase{"#not-a-comment x#y", {"#not-a-comment", "x#y"}},
        SplitCase{"  \t-x\t\n -y  ", {"-x", "-y"}}, SplitCase{"   ", {}}, SplitCase{"", {}},
        // Full-width and other Unicode spaces around the text go too.
        SplitCase{"\u3000-log -x\u3000", {"-log", "-x"}}, SplitCase{"\u3000\u00A0", {}},
        // Shell rules fail: split on white space, quotes and backslashes kept.
        SplitCase{R"(-a "b c)", {"-a", R"("b)", "c"}}, SplitCase{R"(-a 'b c)", {"-a", "'b", "c"}},
        SplitCase{R"(-a b\)", {"-a", R"(b\)"}}, SplitCase{R"(-dir="C:\Games\")", {R"(-dir="C:\Games\")"}},
        SplitCase{"-a\u3000'b\u3000c", {"-a", "'b", "c"}}));

TEST(SplitShellWords, ReportsUnclosedQuotesAndATrailingBackslash) {
    EXPECT_FALSE(split_shell_words(R"(a "b)"));
    EXPECT_FALSE(split_shell_words("a 'b"));
    EXPECT_FALSE(split_shell_words(R"(a\)"));
    EXPECT_EQ(split_shell_words(R"(a\\)"), std::vector<std::string>{R"(a\)"});
}

}  // namespace
}  // namespace vq
