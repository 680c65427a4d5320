#include "update/changelogs.h"

#include <gtest/gtest.h>

#include "platform/text_file.h"
#include "support/test_support.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;

OrderedTextMap map_of(std::initializer_list<std::pair<std::string, std::string>> entries) {
    OrderedTextMap map;
    for (const auto& [key, value] : entries) {
        map.put(key, value);
    }
    return map;
}

TEST(Changelogs, TakeOnlyVersionMembersInDocumentOrder) {
    const auto document = Json::parse(R"({"v0.4.8": "a", "default": "d", "0.4.7": "b", "V1.0": "x",
                                          "1.0-beta": "y", "vnext": "c", "": "z", "1..2": "e"})");
    EXPECT_EQ(version_changelogs(document),
              map_of({{"v0.4.8", "a"}, {"0.4.7", "b"}, {"vnext", "c"}, {"1..2", "e"}}));
}

TEST(Changelogs, PickTheExactMemberThenDefaultThenNoChangelog) {
    const auto document = Json::parse(R"({"v0.4.8": "eight", "default": "fallback"})");
    EXPECT_EQ(changelog_for_version(document, "v0.4.8"), "eight");
    EXPECT_EQ(changelog_for_version(document, "0.4.8"), "fallback");
    EXPECT_EQ(changelog_for_version(Json::parse(R"({"v1": "one"})"), "v2"), "暂无更新日志");
    EXPECT_THROW(changelog_for_version(Json::parse("[1]"), "v1"), std::runtime_error);
}

TEST(UpdateHistory, ParsesHeadersAsTheFileWasWritten) {
    const struct {
        const char* name;
        const char* text;
        OrderedTextMap expected;
    } cases[] = {
        {"two entries, CR LF",
         "=== v0.4.7 @ 2024-05-01 09:05:03 ===\r\nfirst\r\n\r\n=== v0.4.8 @ 2024-06-01 10:00:00 "
         "===\r\nsecond\r\nline\r\n\r\n",
         map_of({{"v0.4.7", "first"}, {"v0.4.8", "second\r\nline"}})},
        {"a beta header is not one", "=== v0.4.8 @ t ===\nnew\n\n=== v0.5.0-beta @ t ===\nbeta\n",
         map_of({{"v0.4.8", "new\n\n=== v0.5.0-beta @ t ===\nbeta"}})},
        {"a repeated version keeps its place",
         "=== v1 @ t ===\nold\n=== v2 @ t ===\ntwo\n=== v1 @ t ===\nnew\n",
         map_of({{"v1", "new"}, {"v2", "two"}})},
        {"a header inside a text", "=== v1 @ t ===\nsee === 1.2 @ x=== here\n",
         map_of({{"v1", "see"}, {"1.2", "here"}})},
        {"text before the first header and empty entries", "junk\n=== v1 @ t ===\n\n=== v2 @ t ===\nbody",
         map_of({{"v2", "body"}})},
        {"a time may span lines", "=== v3 @ 2024\n01 ===\nthree", map_of({{"v3", "three"}})},
        {"no header", "nothing here", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_update_history(c.text), c.expected) << c.name;
    }
}

TEST(UpdateHistory, AppendsEntriesThatReadBack) {
    test::TempDir folder;
    const auto file = folder / "update_history.txt";
    EXPECT_TRUE(load_local_update_history(file).empty());
    append_update_history(file, "v0.4.8", "fixed\nthings", "2024-05-01 09:05:03");
    append_update_history(file, "v0.4.9", "more", "2024-05-02 10:00:00");
    const std::string expected = platform::with_platform_line_ends(
        "=== v0.4.8 @ 2024-05-01 09:05:03 ===\nfixed\nthings\n\n=== v0.4.9 @ 2024-05-02 10:00:00 "
        "===\nmore\n\n");
    EXPECT_EQ(test::read_bytes(file), expected);
    EXPECT_EQ(load_local_update_history(file), map_of({{"v0.4.8", "fixed\nthings"}, {"v0.4.9", "more"}}));
}

TEST(UpdateHistory, IsEmptyWhenTheFileIsNotUtf8) {
    test::TempDir folder;
    test::write_bytes(folder / "h.txt", "=== v1 @ t ===\n\xff\xfe bad\n");
    EXPECT_TRUE(load_local_update_history(folder / "h.txt").empty());
}

TEST(UpdateHistory, ReportsAFileThatCannotBeWritten) {
    test::TempDir folder;
    EXPECT_THROW(append_update_history(folder / "missing" / "h.txt", "v1", "x", "t"), std::runtime_error);
}

TEST(MergedChangelogs, KeepLocalPlacesAndTakeServerTexts) {
    const auto merged =
        merge_changelogs(map_of({{"v0.4.6", "local six"}, {"v0.4.7", "local seven"}}),
                         map_of({{"v0.4.8", "eight"}, {"v0.4.7", "server seven"}, {"0.4.7", "plain"}}));
    EXPECT_EQ(
        merged,
        map_of(
            {{"v0.4.6", "local six"}, {"v0.4.7", "server seven"}, {"v0.4.8", "eight"}, {"0.4.7", "plain"}}));
}

TEST(HistoryDialogText, NewestFirstWithTheMarkerOnlyOnAnExactMatch) {
    const auto text = history_dialog_text(
        map_of(
            {{"v0.9", "nine"}, {"0.4.7", "plain"}, {"v0.10", "ten"}, {"v0.4.7", "current"}, {"beta", "b"}}),
        "v0.4.7");
    EXPECT_EQ(text,
              "━━━ v0.10 ━━━\nten\n\n"
              "━━━ v0.9 ━━━\nnine\n\n"
              "━━━ 0.4.7 ━━━\nplain\n\n"
              "━━━ v0.4.7 ◀ 当前版本 ━━━\ncurrent\n\n"
              "━━━ beta ━━━\nb\n");
    EXPECT_EQ(history_dialog_text({}, "v0.4.7"), "暂无历史更新日志");
}

TEST(HistoryDialogText, AnUnparsableVersionSortsBelowZeroZeroAndLevelWithZero) {
    const auto text = history_dialog_text(map_of({{"x", "1"}, {"0.0", "2"}, {"0", "3"}}), "");
    EXPECT_EQ(text, "━━━ 0.0 ━━━\n2\n\n━━━ x ━━━\n1\n\n━━━ 0 ━━━\n3\n");
}

}  // namespace
}  // namespace vq
