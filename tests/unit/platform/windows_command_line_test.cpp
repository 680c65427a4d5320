#include <gtest/gtest.h>

#include "platform/process.h"

namespace vq::platform {
namespace {

TEST(WindowsCommandLineTest, QuotesOnlyWhatTheParserWouldSplitOrStrip) {
    const std::pair<std::string, std::string> cases[] = {
        {"-log", "-log"},
        {R"(C:\Games\Server\FactoryServer.exe)", R"(C:\Games\Server\FactoryServer.exe)"},
        {"", R"("")"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(")", R"("\"")"},
        // Backslashes are literal unless they stand before a quote.
        {R"(a\\b)", R"(a\\b)"},
        {R"(C:\Program Files\)", R"("C:\Program Files\\")"},
        {R"(C:\Program Files\\)", R"("C:\Program Files\\\\")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b c)", R"("a\\\\\"b c")"},
        {R"(no\blank\)", R"(no\blank\)"},
        {"中文 路径", "\"中文 路径\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(quote_windows_argument(argument), expected) << argument;
    }
}

TEST(WindowsCommandLineTest, JoinsQuotedArgumentsWithOneBlank) {
    EXPECT_EQ(
        windows_command_line({R"(C:\Program Files\Server\FactoryServer.exe)", "-Port=7777", "", "-log"}),
        R"("C:\Program Files\Server\FactoryServer.exe" -Port=7777 "" -log)");
    EXPECT_EQ(windows_command_line({"", "x"}), R"("" x)");
    EXPECT_EQ(windows_command_line({}), "");
}

}  // namespace
}  // namespace vq::platform
