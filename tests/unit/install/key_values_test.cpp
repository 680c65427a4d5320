#include "install/key_values.h"

#include <gtest/gtest.h>

#include "install/server_build.h"
#include "support/test_support.h"

namespace vq {
namespace {

// An app manifest as SteamCMD writes it on Windows: BOM, CR LF, tabs, nested sections.
constexpr const char* MANIFEST =
    "\xEF\xBB\xBF\"AppState\"\r\n{\r\n\t\"appid\"\t\t\"1690800\"\r\n\t\"name\"\t\t\"A \\\"quoted\\\" "
    "name\"\r\n"
    "\t\"InstalledDepots\"\r\n\t{\r\n\t\t\"1690802\"\r\n\t\t{\r\n\t\t\t\"manifest\"\t\t\"77\"\r\n\t\t}\r\n\t}"
    "\r\n"
    "\t\"buildid\"\t\t\"16812345\"\r\n\t\"UserConfig\"\r\n\t{\r\n\t\t\"BetaKey\"\t\t\"experimental\"\r\n\t}"
    "\r\n}\r\n";

TEST(KeyValuesTest, ReadsNestedSectionsQuotedKeysEscapesBomAndCrLf) {
    const KeyValue root = parse_key_values(MANIFEST);
    ASSERT_EQ(root.children.size(), 1u);
    const KeyValue* app = root.find("appstate");  // keys compare without case
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->find("name")->value, "A \"quoted\" name");
    EXPECT_EQ(app->find_path({"InstalledDepots", "1690802", "manifest"})->value, "77");
    EXPECT_EQ(app->find("buildid")->value, "16812345");
    EXPECT_EQ(app->find_path({"UserConfig", "BetaKey"})->value, "experimental");
}

TEST(KeyValuesTest, BareTokensCommentsConditionsAndOtherEscapes) {
    const KeyValue root = parse_key_values(
        "// a comment\nroot { bare value  \"tab\" \"a\\tb\\\\c\\q\" cond \"x\" [$WIN32]\n"
        "sub{inner \"1\"}[$!LINUX] \"{brace}\" \"}\" }");
    const KeyValue* top = root.find("root");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->find("bare")->value, "value");
    EXPECT_EQ(top->find("tab")->value, "a\tb\\c\\q");
    EXPECT_EQ(top->find("cond")->value, "x");
    EXPECT_EQ(top->find_path({"sub", "inner"})->value, "1");
    EXPECT_EQ(top->find("{brace}")->value, "}");
}

TEST(KeyValuesTest, MalformedTextIsRefused) {
    std::string deep;
    for (int i = 0; i < 100; ++i) {
        deep += "k {";
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"unclosed section", "\"a\" { \"b\" \"c\""},
        {"unclosed quote", "\"a\" \"b"},
        {"stray brace", "\"a\" \"b\" }"},
        {"key without value", "\"a\""},
        {"section without key", "{ \"a\" \"b\" }"},
        {"too deep", deep},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(parse_key_values(c.text), KeyValuesError) << c.name;
    }
}

// app_info_print writes paths with raw backslashes: a value that ends in one closes at its quote
// (only blanks and the line's end follow) instead of swallowing the rest of the answer; an
// escaped quote inside a text stays one.
TEST(KeyValuesTest, AQuotedTextEndingInABackslashClosesAtTheLineEnd) {
    const KeyValue root = parse_key_values(R"("config"
{
	"installdir"		"bin\"
	"exe"		"bin\win64\"  )"
                                           "\r\n"
                                           R"(	"arguments"		"-name \"a b\""
	"quoted"		"say \"hi\" "
	"last"		"end\"
})");
    const KeyValue* config = root.find("config");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->find("installdir")->value, "bin\\");
    EXPECT_EQ(config->find("exe")->value, "bin\\win64\\");
    EXPECT_EQ(config->find("arguments")->value, "-name \"a b\"");
    EXPECT_EQ(config->find("quoted")->value, "say \"hi\" ");
    EXPECT_EQ(config->find("last")->value, "end\\");
    EXPECT_EQ(parse_key_values(R"("a" "bin\")").find("a")->value, "bin\\");  // at the text's end
}

// A written-out manifest reads back the same, whatever its texts hold.
TEST(KeyValuesTest, WrittenTextReadsBackTheSame) {
    KeyValue root = parse_key_values(MANIFEST);
    KeyValue& app = root.children.front();
    app.children.push_back({"odd \"key\"\\", "a\tb\nc\\\"\r\\", {}, false});
    app.children.push_back({"path", "bin\\", {}, false});
    app.children.push_back({"", "", {}, false});
    app.children.push_back({"empty", "", {}, true});
    const std::string written = write_key_values(root);
    EXPECT_EQ(parse_key_values(written), root) << written;
    EXPECT_EQ(written.substr(0, 13), "\"AppState\"\n{\n");
}

// An error quotes outside text only as a short printable excerpt (64 NUL bytes were once logged).
TEST(KeyValuesTest, AnErrorQuotesAShortPrintableExcerpt) {
    const std::string key(64, '\0');
    try {
        parse_key_values("\"" + key + "\"");
        FAIL() << "no error";
    } catch (const KeyValuesError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.find('\0'), std::string::npos);
        EXPECT_NE(what.find("\\x00\\x00"), std::string::npos) << what;
        EXPECT_LT(what.size(), 200u) << what;
    }
    EXPECT_EQ(printable_excerpt("ab\x01\xE4", 32), "ab\\x01\\xE4");
    EXPECT_EQ(printable_excerpt("abcdef", 3), "abc…");
}

// What app_info_print writes: lines before and after the app's KeyValues.
std::string app_info(const std::string& branches) {
    return "Loading Steam API...OK\r\nAppID : 1690800, change number : 1/0, last change : today\r\n"
           "\"1690800\"\r\n{\r\n\t\"common\"\r\n\t{\r\n\t\t\"name\"\t\t\"Server \\\"x\\\"\"\r\n\t}\r\n"
           "\t\"depots\"\r\n\t{\r\n\t\t\"1690802\"\r\n\t\t{\r\n\t\t}\r\n\t\t\"branches\"\r\n\t\t{\r\n" +
           branches + "\t\t}\r\n\t}\r\n}\r\nUnloading Steam API...OK\r\n";
}

TEST(ServerBuildTest, TheBranchBuildComesFromTheAppSectionOfTheOutput) {
    const std::string output = app_info(
        "\t\t\t\"public\"\r\n\t\t\t{\r\n\t\t\t\t\"buildid\"\t\t\"100\"\r\n\t\t\t}\r\n"
        "\t\t\t\"experimental\"\r\n\t\t\t{"
        "\r\n\t\t\t\t\"buildid\"\t\t\"200\"\r\n\t\t\t\t\"description\"\t\t\"{not a "
        "section}\"\r\n\t\t\t}\r\n");
    EXPECT_EQ(branch_build(output, "public"), "100");
    EXPECT_EQ(branch_build(output, "experimental"), "200");
    EXPECT_THROW(branch_build(output, "missing"), std::runtime_error);
    EXPECT_THROW(branch_build("Loading Steam API...OK\nERROR\n", "public"), std::runtime_error);
    EXPECT_THROW(
        branch_build(app_info("\t\t\t\"public\"\r\n\t\t\t{\r\n\t\t\t\t\"buildid\"\t\t\"x1\"\r\n\t\t\t}\r\n"),
                     "public"),
        std::runtime_error);
}

// The app's section is the top-level one: a depot keyed by the same number, here in the info of
// another app printed first, is not taken for it.
TEST(ServerBuildTest, TheAppSectionIsFoundAtTheTopLevelOnly) {
    const std::string other_app =
        "AppID : 1690801, change number : 2/0, last change : "
        "today\r\n\"1690801\"\r\n{\r\n\t\"depots\"\r\n\t{\r\n"
        "\t\t\"1690800\"\r\n\t\t{\r\n\t\t\t\"branches\"\r\n\t\t\t{\r\n\t\t\t\t\"public\"\r\n\t\t\t\t{\r\n"
        "\t\t\t\t\t\"buildid\"\t\t\"1\"\r\n\t\t\t\t}\r\n\t\t\t}\r\n\t\t}\r\n\t}\r\n}\r\n";
    const std::string ours =
        app_info("\t\t\t\"public\"\r\n\t\t\t{\r\n\t\t\t\t\"buildid\"\t\t\"100\"\r\n\t\t\t}\r\n");
    EXPECT_EQ(branch_build(other_app + ours, "public"), "100");
    EXPECT_THROW(branch_build(other_app, "public"), std::runtime_error);
}

// The answer of an app whose paths end in a backslash is read, not refused.
TEST(ServerBuildTest, AnAnswerWithPathsEndingInABackslashIsRead) {
    std::string output =
        app_info("\t\t\t\"public\"\r\n\t\t\t{\r\n\t\t\t\t\"buildid\"\t\t\"100\"\r\n\t\t\t}\r\n");
    const std::string common = "\t\"common\"\r\n\t{\r\n";
    output.insert(output.find(common) + common.size(),
                  "\t\t\"installdir\"\t\t\"FactoryGame\\Binaries\\\"\r\n");
    EXPECT_EQ(branch_build(output, "public"), "100");
}

TEST(ServerBuildTest, TheInstalledBuildComesFromTheManifestAndIsEmptyWithoutOne) {
    test::TempDir dir;
    EXPECT_EQ(installed_build(dir.path()), "");
    std::filesystem::create_directories(dir / "steamapps");
    test::write_bytes(app_manifest_path(dir.path()), MANIFEST);
    EXPECT_EQ(installed_build(dir.path()), "16812345");
    test::write_bytes(app_manifest_path(dir.path()), "\"AppState\" { \"appid\" \"1690800\" ");
    EXPECT_THROW(installed_build(dir.path()), std::runtime_error);
}

TEST(ServerBuildTest, NewerComparesBuildNumbersAsNumbers) {
    EXPECT_TRUE(is_newer_build("1000", "999"));
    EXPECT_FALSE(is_newer_build("999", "1000"));
    EXPECT_FALSE(is_newer_build("1000", "1000"));
}

}  // namespace
}  // namespace vq
