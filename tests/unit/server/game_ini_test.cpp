#include "server/game_ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/text_file.h"
#include "support/settings_fixture.h"

namespace vq {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct SectionCase {
    const char* name;
    const char* before;
    const char* after;
};

class GameSessionSection : public ::testing::TestWithParam<SectionCase> {};

TEST_P(GameSessionSection, IsSetAsTheFileDemands) {
    EXPECT_EQ(set_game_session_section(GetParam().before, "8"), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GameSessionSection,
    ::testing::Values(
        SectionCase{"empty", "", "\n[/Script/Engine.GameSession]\nMaxPlayers=8\n"},
        SectionCase{"other_sections_ending_in_a_line_break", "[A]\nx=1\n",
                    "[A]\nx=1\n\n[/Script/Engine.GameSession]\nMaxPlayers=8\n"},
        SectionCase{"other_sections_without_final_line_break", "[A]\nx=1",
                    "[A]\nx=1\n[/Script/Engine.GameSession]\nMaxPlayers=8\n"},
        SectionCase{"section_with_more_keys_and_a_blank_line",
                    "[/Script/Engine.GameSession]\nMaxPlayers=4\nOther=1\n\n[B]\ny=2\n",
                    "[/Script/Engine.GameSession]\nMaxPlayers=8\n[B]\ny=2\n"},
        SectionCase{"last_section_without_final_line_break",
                    "[A]\n[/Script/Engine.GameSession]\nMaxPlayers=4",
                    "[A]\n[/Script/Engine.GameSession]\nMaxPlayers=8\n"},
        SectionCase{"bracket_inside_a_value", "[/Script/Engine.GameSession]\nName=a[b]\nMaxPlayers=4\n",
                    "[/Script/Engine.GameSession]\nMaxPlayers=8\n[b]\nMaxPlayers=4\n"},
        SectionCase{
            "header_twice",
            "[/Script/Engine.GameSession]\nMaxPlayers=1\n[/Script/Engine.GameSession]\nMaxPlayers=2\n",
            "[/Script/Engine.GameSession]\nMaxPlayers=8\n[/Script/Engine.GameSession]\nMaxPlayers=8\n"},
        SectionCase{"header_inside_a_comment", "; see [/Script/Engine.GameSession] below\n[A]\n",
                    "; see [/Script/Engine.GameSession]\nMaxPlayers=8\n[A]\n"},
        SectionCase{
            "header_in_other_letter_case", "[/script/engine.gamesession]\nMaxPlayers=4\n",
            "[/script/engine.gamesession]\nMaxPlayers=4\n\n[/Script/Engine.GameSession]\nMaxPlayers=8\n"}),
    [](const auto& info) { return std::string(info.param.name); });

class GameIniSyncTest : public ::testing::Test, protected test::SettingsFixture {
protected:
    GameIniSync sync{config, log, "LinuxServer"};
    std::filesystem::path ini = game_ini_path(dir / "root", "LinuxServer");

    void configure(const std::string& install_root, Json max_players) {
        config.modify([&](Json& c) {
            c["install_path"] = install_root;
            c["max_players"] = std::move(max_players);
        });
    }
};

TEST_F(GameIniSyncTest, CreatesTheFoldersAndTheFile) {
    configure((dir / "root").string(), 6);
    sync.sync_game_ini();
    EXPECT_EQ(ini, dir / "root" / "server" / "FactoryGame" / "Saved" / "Config" / "LinuxServer" / "Game.ini");
    EXPECT_EQ(test::read_bytes(ini),
              platform::with_platform_line_ends("\n[/Script/Engine.GameSession]\nMaxPlayers=6\n"));
    EXPECT_THAT(messages(), ElementsAre("✅ Game.ini 已同步"));
}

TEST_F(GameIniSyncTest, KeepsTheByteOrderMarkAndWritesPlatformLineEnds) {
    configure((dir / "root").string(), 12);
    std::filesystem::create_directories(ini.parent_path());
    test::write_bytes(
        ini,
        "\xEF\xBB\xBF[A]\r\nx=1\r\n[/Script/Engine.GameSession]\r\nMaxPlayers=4\r\nOther=1\r\n\r\n"
        "[B]\ry=2\r\n");
    sync.sync_game_ini();
    EXPECT_EQ(test::read_bytes(ini),
              platform::with_platform_line_ends(
                  "\xEF\xBB\xBF[A]\nx=1\n[/Script/Engine.GameSession]\nMaxPlayers=12\n[B]\ny=2\n"));
}

TEST_F(GameIniSyncTest, NewFilesOfCutOffSavesGoWithTheNextSave) {
    configure((dir / "root").string(), 6);
    std::filesystem::create_directories(ini.parent_path());
    test::write_bytes(ini.parent_path() / "Game.ini.tmp-4711", "[/Script/Engine.Game");
    test::write_bytes(ini.parent_path() / "Engine.ini.tmp-4711", "not ours");
    sync.sync_game_ini();
    EXPECT_FALSE(std::filesystem::exists(ini.parent_path() / "Game.ini.tmp-4711"));
    EXPECT_TRUE(std::filesystem::exists(ini.parent_path() / "Engine.ini.tmp-4711"));
    EXPECT_THAT(test::read_bytes(ini), HasSubstr("MaxPlayers=6"));
}

TEST_F(GameIniSyncTest, WritesATextLimitAsItStands) {
    configure((dir / "root").string(), "16");
    sync.sync_game_ini();
    EXPECT_THAT(test::read_bytes(ini), HasSubstr("MaxPlayers=16"));
}

TEST_F(GameIniSyncTest, AnEmptyInstallRootWritesAndLogsNothing) {
    configure("", 6);
    sync.sync_game_ini();
    EXPECT_FALSE(std::filesystem::exists(dir / "root"));
    EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(GameIniSyncTest, AFileThatIsNotUtf8IsLeftAsItIs) {
    configure((dir / "root").string(), 6);
    std::filesystem::create_directories(ini.parent_path());
    test::write_bytes(ini, "[A]\nname=\xFF\n");
    sync.sync_game_ini();
    EXPECT_EQ(test::read_bytes(ini), "[A]\nname=\xFF\n");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_THAT(messages()[0], HasSubstr("❌ Game.ini 同步失败: "));
}

TEST_F(GameIniSyncTest, AFolderThatCannotBeMadeIsLogged) {
    test::write_bytes(dir / "root", "a file where the install root should be");
    configure((dir / "root").string(), 6);
    sync.sync_game_ini();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_THAT(messages()[0], HasSubstr("❌ Game.ini 同步失败: "));
}

}  // namespace
}  // namespace vq
