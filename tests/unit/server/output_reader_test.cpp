#include "server/output_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vq {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class OutputLineTest : public ::testing::Test {
protected:
    test::ManualDispatcher dispatcher;
    test::FakeClock clock{test::FakeClock::local(2026, 12, 15, 10, 0, 0)};
    ActivityLog log{clock, dispatcher};
    std::atomic<int> players{0};
    std::vector<std::string> handled;

    void feed(std::string_view raw) {
        handle_output_line(
            raw, [&](std::string_view line) { handled.emplace_back(line); }, players, log);
    }
    std::vector<std::string> logged() const {
        std::vector<std::string> messages;
        for (const auto& line : log.recent_logs()) {
            messages.push_back(line.substr(std::string("[10:00:00] ").size()));
        }
        return messages;
    }
};

TEST_F(OutputLineTest, ControlBytesAndTerminalEscapesReachTheLogAsReadableText) {
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"\x1b[31mERROR\x1b[0m disk full", "ERROR disk full"},
        {"\x1b]0;window title\x07shown", "shown"},
        {"\x1b]2;title\x1b\\shown", "shown"},
        {std::string("a\0b", 3),
         "a\xEF\xBF\xBD"
         "b"},
        {"bell\x07 and del\x7f", "bell\xEF\xBF\xBD and del\xEF\xBF\xBD"},
        {"tab\tkept", "tab\tkept"},
        {"\xff\xfe bad bytes", "\xEF\xBF\xBD\xEF\xBF\xBD bad bytes"},
        {"crlf line\r", "crlf line"},
        {"\x1b[", ""},
    };
    for (const auto& c : cases) {
        handled.clear();
        feed(c.raw);
        if (c.shown.empty()) {
            EXPECT_THAT(handled, IsEmpty());
        } else {
            EXPECT_THAT(handled, ElementsAre(c.shown)) << c.raw;
        }
    }
}

TEST_F(OutputLineTest, JoinAndLeaveLinesChangeTheCountInAnyLetterCase) {
    feed("LogNet: JOIN SUCCEEDED: Ann\r");
    feed("LogNet: join succeeded: Bob");
    feed("UNetConnection::Close: Player Disconnected: Ann");
    EXPECT_EQ(players.load(), 1);
    EXPECT_THAT(handled, ElementsAre("LogNet: JOIN SUCCEEDED: Ann", "LogNet: join succeeded: Bob",
                                     "UNetConnection::Close: Player Disconnected: Ann"));
    EXPECT_THAT(logged(),
                ElementsAre("👤 玩家加入，当前在线: 1", "👤 玩家加入，当前在线: 2", " 玩家离开，当前在线: 1"));
}

TEST_F(OutputLineTest, ALeaveAtZeroStaysAtZeroAndIsStillLogged) {
    feed("client left");
    EXPECT_EQ(players.load(), 0);
    EXPECT_THAT(logged(), ElementsAre(" 玩家离开，当前在线: 0"));
}

TEST_F(OutputLineTest, BlankLinesAreSkipped) {
    feed("");
    feed(" \t\r");
    feed("\xE3\x80\x80 \xC2\xA0");  // ideographic and no-break spaces
    EXPECT_THAT(handled, IsEmpty());
    EXPECT_THAT(logged(), IsEmpty());
}

TEST(PlayerEvents, FollowThePhraseLists) {
    struct Case {
        const char* line;
        PlayerEvent event;
    };
    for (const auto& [line, event] : {
             Case{"Player Connected: x", PlayerEvent::Join},
             Case{"x has joined the game", PlayerEvent::Join},
             Case{"Client Joined", PlayerEvent::Join},
             Case{"x has left", PlayerEvent::Leave},
             Case{"Player left", PlayerEvent::Leave},
             Case{"Socket DISCONNECTED by peer", PlayerEvent::Leave},
             Case{"client joined, then disconnect", PlayerEvent::Join},
             Case{"Autosave complete", PlayerEvent::None},
         }) {
        EXPECT_EQ(player_event_of(line), event) << line;
    }
}

TEST(PlayerNames, AreTakenAfterTheColonOrBeforeHas) {
    struct Case {
        std::string line;
        std::string name;
    };
    const std::string long_name = std::string(63, 'a') + "\xE5\xB0\x8F";  // 63 bytes, then 3 of one character
    for (const auto& [line, name] : {
             Case{"LogNet: Join succeeded: Ann", "Ann"},
             Case{"LogNet: UNetConnection::Close: Player Disconnected:  小明 ", "小明"},
             Case{"LogNet: Join succeeded: Ann Lee", "Ann Lee"},
             Case{"[12:00:01] <Ann> Has Joined the game", "Ann"}, Case{"Player: Bob: has left", "Bob"},
             Case{"Bob has left", "Bob"}, Case{"has joined", ""}, Case{"Socket DISCONNECTED by peer", ""},
             Case{"Client Joined", ""}, Case{"Autosave complete", ""},
             Case{"Join succeeded: " + long_name, std::string(63, 'a')},  // never half a character
         }) {
        EXPECT_EQ(player_name_of(line), name) << line;
    }
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSequence) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const std::string R = "\xEF\xBF\xBD";
    for (const auto& [bytes, text] : {
             Case{"plain ascii", "plain ascii"},
             Case{"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
             Case{"\xFF\xFE"
                  "abc",
                  R + R + "abc"},
             Case{"\xE4\xB8x", R + "x"},
             Case{"\xED\xA0\x80", R + R + R},
             Case{"\xF0\x9F\x98", R},
             Case{"\xC0\xAF", R + R},
             Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
         }) {
        EXPECT_EQ(decode_utf8_lossy(bytes), text);
    }
}

TEST(TrimWhiteSpace, StripsAsciiAndUnicodeSpacesOnly) {
    EXPECT_EQ(trim_white_space("\t \xE2\x80\x83x y\xE3\x80\x80\r\n"), "x y");
    EXPECT_EQ(trim_white_space("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");  // a byte-order mark is no space
}

}  // namespace
}  // namespace vq
