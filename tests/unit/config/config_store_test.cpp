#include "config/config_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "config/form_vars.h"
#include "net/password_hash.h"
#include "platform/text_file.h"
#include "platform/user_data_protection.h"
#include "support/nested_json.h"
#include "support/test_support.h"

namespace vq {
namespace {

using test::read_bytes;
using test::write_bytes;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* const TABLE_ORDER[] = {
    "install_path",
    "max_players",
    "auto_restart",
    "auto_start",
    "auto_start_server",
    "branch",
    "game_port",
    "beacon_port",
    "autosave_count",
    "backup_interval",
    "backup_retain",
    "enable_auto_backup",
    "monitor_host",
    "api_token",
    "backup_locations",
    "schedule_enabled",
    "use_unified_schedule",
    "custom_schedule_days",
    "unified_start_time",
    "unified_end_time",
    "save_game_path",
    "saved_autosaves",
    "custom_startup_params",
    "appearance_mode",
    "color_theme",
    "custom_colors",
    "layout_key",
    "web_enabled",
    "web_port",
    "web_password",
    // The program's own settings follow the 30 above.
    "server_auto_update",
    "server_update_check_minutes",
    "server_update_max_wait_minutes",
    "hang_restart_minutes",
    "daily_restart_enabled",
    "daily_restart_time",
    "notify_url",
    "notify_kind",
    "notify_secret",
    "notify_events",
    "web_trusted_proxies",
    "web_api_key",
    "web_api_key_access",
};
constexpr size_t FIRST_OWN_KEY = 30;  // the first key after the 30 every file has held

std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

class ConfigStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv local_app_data{"LOCALAPPDATA", "/home/玩家/AppData/Local"};
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    test::ManualDispatcher dispatcher;
    test::FakeClock clock{test::FakeClock::local(2026, 12, 15, 9, 5, 7)};
    ActivityLog log{clock, dispatcher};
    ThemeEngine theme;
    std::filesystem::path file = dir / "server_config.json";
    ConfigStore store{file, theme, clock, log};

    Json written() const { return Json::parse(read_bytes(file)); }
};

TEST_F(ConfigStoreTest, NoFileWritesTheDefaultTableByteForByte) {
    store.load_config();

    EXPECT_EQ(read_bytes(file),
              read_bytes(std::filesystem::path(VQ_FIXTURES_DIR) / "config/default_server_config.json"));
    EXPECT_THAT(keys_of(store.snapshot()), ElementsAreArray(TABLE_ORDER));
    EXPECT_EQ(theme.appearance_mode, "Dark");
    EXPECT_EQ(theme.layout().key, "classic_sidebar");
}

// A key renamed since an older version: its value is carried over, and the file is written with
// the new key in the old one's place, byte for byte as a file that always had it.
TEST_F(ConfigStoreTest, ARenamedKeysValueIsCarriedOverAndWrittenUnderTheNewKey) {
    const std::string defaults =
        read_bytes(std::filesystem::path(VQ_FIXTURES_DIR) / "config/default_server_config.json");
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string text = defaults;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    write_bytes(file, with(R"("branch": "public")", R"("server_branch": "experimental")"));
    const SettingRename test_only_renames[] = {{"server_branch", "branch"}};

    store.load_config(test_only_renames);

    EXPECT_EQ(store.get<Setting::Branch>(), "experimental");
    EXPECT_EQ(read_bytes(file), platform::with_platform_line_ends(
                                    with(R"("branch": "public")", R"("branch": "experimental")")));
}

TEST_F(ConfigStoreTest, NewFilesOfSavesCutOffAreDeletedAtLoad) {
    write_bytes(file, R"({"max_players": 6})");
    write_bytes(dir / "server_config.json.tmp-4711", R"({"max_pla)");
    write_bytes(dir / "server_config.json.tmp-12-3", "");
    write_bytes(dir / "other.json.tmp-4711", "not ours");
    store.load_config();
    EXPECT_FALSE(std::filesystem::exists(dir / "server_config.json.tmp-4711"));
    EXPECT_FALSE(std::filesystem::exists(dir / "server_config.json.tmp-12-3"));
    EXPECT_TRUE(std::filesystem::exists(dir / "other.json.tmp-4711"));
    EXPECT_EQ(store.snapshot()["max_players"], 6);
}

TEST_F(ConfigStoreTest, MissingKeysAreAddedAfterTheFilesOwnInTableOrder) {
    write_bytes(file, R"({"max_players": 8})");
    store.load_config();

    const auto keys = keys_of(written());
    ASSERT_EQ(keys.size(), SETTINGS.size());
    EXPECT_EQ(keys.front(), "max_players");
    std::vector<std::string> rest(std::begin(TABLE_ORDER), std::end(TABLE_ORDER));
    rest.erase(std::find(rest.begin(), rest.end(), "max_players"));
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 1, keys.end()), rest);
    EXPECT_EQ(store.snapshot()["max_players"], 8);
}

TEST_F(ConfigStoreTest, PresentValuesAndUnknownKeysAreKeptWhateverTheirType) {
    write_bytes(
        file,
        R"({"web_session_secret": {"a": [1, 2]}, "max_players": "lots", "backup_locations": [{"type": "ftp"}],
                         "custom_schedule_days": {"monday": {"enabled": false}}})");
    store.load_config();
    store.save_config();

    const Json saved = written();
    EXPECT_EQ(saved["web_session_secret"], Json::parse(R"({"a": [1, 2]})"));
    EXPECT_EQ(saved["max_players"], "lots");
    EXPECT_EQ(saved["backup_locations"], Json::parse(R"([{"type": "ftp"}])"));
    // Nested records are not completed: the other six days stay absent.
    EXPECT_THAT(keys_of(saved["custom_schedule_days"]), ElementsAreArray({"monday"}));
    EXPECT_EQ(keys_of(saved).front(), "web_session_secret");
}

TEST_F(ConfigStoreTest, ThemeSettingsAreReadAndWrittenBack) {
    struct Case {
        const char* file;
        const char* layout_shown;
        const char* layout_stored;
        const char* appearance;
    };
    const Case cases[] = {
        {R"({"layout_key": "top_nav", "appearance_mode": "Light"})", "top_nav", "top_nav", "Light"},
        {R"({"layout_key": "grid"})", "classic_sidebar", "grid", "Dark"},
        {R"({"appearance_mode": "dark"})", "classic_sidebar", "classic_sidebar", "Dark"},
        {R"({"appearance_mode": 1})", "classic_sidebar", "classic_sidebar", "Dark"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ThemeEngine fresh_theme;
        ConfigStore fresh{file, fresh_theme, clock, log};
        write_bytes(file, c.file);
        fresh.load_config();

        EXPECT_EQ(fresh_theme.layout().key, c.layout_shown);
        EXPECT_EQ(fresh_theme.appearance_mode, c.appearance);
        const Json saved = written();
        EXPECT_EQ(saved["layout_key"], c.layout_stored);
        EXPECT_EQ(saved["appearance_mode"], c.appearance);
    }
}

TEST_F(ConfigStoreTest, CustomColoursReplaceDefaultsAndExtraKeysLeaveTheFile) {
    write_bytes(file, R"({"custom_colors": {"mauve": "#E0B0FF", "primary": "#123456"}})");
    store.load_config();

    EXPECT_EQ(theme.color("primary"), "#123456");
    EXPECT_EQ(theme.color("success"), "#10B981");
    const Json colors = written()["custom_colors"];
    EXPECT_THAT(keys_of(colors),
                ElementsAreArray({"primary", "success", "warning", "danger", "bg_card", "text_primary"}));
    EXPECT_EQ(colors["primary"], "#123456");
}

// A file of an older version holds the 30 keys only: the program's own settings are added after
// them with their defaults, and the file then reads byte for byte as a new one.
TEST_F(ConfigStoreTest, AnOlderFileIsCompletedWithTheProgramsOwnSettingsAfterItsKeys) {
    const std::string defaults =
        read_bytes(std::filesystem::path(VQ_FIXTURES_DIR) / "config/default_server_config.json");
    Json older = Json::parse(defaults);
    for (size_t i = FIRST_OWN_KEY; i < std::size(TABLE_ORDER); ++i) {
        older.erase(TABLE_ORDER[i]);
    }
    ASSERT_EQ(older.size(), FIRST_OWN_KEY);
    write_bytes(file, serialize_config(older));

    store.load_config();

    EXPECT_EQ(read_bytes(file), platform::with_platform_line_ends(defaults));
    EXPECT_THAT(keys_of(store.snapshot()), ElementsAreArray(TABLE_ORDER));
    EXPECT_EQ(store.get<Setting::NotifyKind>(), "json");
    EXPECT_EQ(store.get<Setting::ServerUpdateCheckMinutes>(), 30);
}

// The secrets of the file: each typed in by hand as plain text works, is written protected by the
// save at start-up, never appears in the log, and opens again at the next start.
TEST_F(ConfigStoreTest, PlainSecretsTypedIntoTheFileWorkAndAreWrittenProtected) {
    const struct {
        const char* key;
        const char* plain;
    } secrets[] = {
        {"api_token", "secret-token"},
        {"notify_url", "https://oapi.dingtalk.com/robot/send?access_token=0123abcd"},
        {"notify_secret", "SEC0123456789abcdef"},
    };
    Json typed = Json::object();
    for (const auto& secret : secrets) {
        typed[secret.key] = secret.plain;
    }
    write_bytes(file, typed.dump());
    store.load_config();

    const std::string text = read_bytes(file);
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.key);
        EXPECT_EQ(store.snapshot()[secret.key], secret.plain);
        const std::string stored = written()[secret.key];
        EXPECT_TRUE(platform::is_protected_form(stored));
        EXPECT_THAT(text, Not(HasSubstr(secret.plain)));
        for (const auto& line : log.recent_logs()) {
            EXPECT_THAT(line, Not(HasSubstr(secret.plain)));
        }
    }
    EXPECT_EQ(store.get<Setting::NotifyUrl>(), secrets[1].plain);

    ThemeEngine again_theme;
    ConfigStore again{file, again_theme, clock, log};
    again.load_config();
    for (const auto& secret : secrets) {
        EXPECT_EQ(again.snapshot()[secret.key], secret.plain) << secret.key;
    }
}

TEST_F(ConfigStoreTest, SecretThatCannotBeOpenedShowsEmptyButStaysStoredUntilANewOne) {
    const struct {
        const char* key;
        const char* logged;
    } secrets[] = {
        {"api_token", "API 令牌无法解密"},
        {"notify_url", "通知地址无法解密"},
        {"notify_secret", "通知签名密钥无法解密"},
    };
    const std::string unopened = "secretbox:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    for (const auto& secret : secrets) {
        SCOPED_TRACE(secret.key);
        test::TempDir other;
        const auto other_file = other / "server_config.json";
        ThemeEngine other_theme;
        ActivityLog other_log{clock, dispatcher};
        ConfigStore other_store{other_file, other_theme, clock, other_log};
        write_bytes(other_file, std::string(R"({")") + secret.key + R"(": ")" + unopened + R"("})");
        other_store.load_config();
        const auto stored = [&] { return Json::parse(read_bytes(other_file))[secret.key]; };

        EXPECT_EQ(other_store.snapshot()[secret.key], "");
        ASSERT_EQ(other_log.recent_logs().size(), 1u);
        EXPECT_THAT(other_log.recent_logs()[0], HasSubstr(secret.logged));
        EXPECT_EQ(stored(), unopened);  // the start-up save kept it

        other_store.save_config();  // a settings save with the field still empty
        EXPECT_EQ(stored(), unopened);

        other_store.modify([&](Json& config) { config[secret.key] = "new-value"; });
        other_store.save_config();
        EXPECT_NE(stored(), unopened);
        EXPECT_EQ(platform::unprotect_for_current_user(stored().get<std::string>()), "new-value");
    }
}

TEST_F(ConfigStoreTest, PlainWebPasswordBecomesASaltedHashAndAHashIsKept) {
    write_bytes(file, R"({"web_password": "hunter2"})");
    store.load_config();

    const std::string hash = store.snapshot()["web_password"];
    EXPECT_THAT(hash, StartsWith("$argon2id$"));
    EXPECT_TRUE(net::verify_password(hash, "hunter2"));
    EXPECT_EQ(written()["web_password"], hash);

    store.save_config();
    EXPECT_EQ(written()["web_password"], hash);
}

TEST_F(ConfigStoreTest, UnreadableFileIsMovedAsideBeforeTheDefaultsAreSaved) {
    for (const char* content : {"{not json", "[1, 2, 3]", "\"text\""}) {
        SCOPED_TRACE(content);
        test::TempDir other;
        const auto other_file = other / "server_config.json";
        ThemeEngine other_theme;
        ConfigStore other_store{other_file, other_theme, clock, log};
        write_bytes(other_file, content);

        other_store.load_config();

        const auto aside = other / "server_config.json.broken-20261215-090507";
        EXPECT_EQ(read_bytes(aside), content);
        EXPECT_EQ(Json::parse(read_bytes(other_file)).size(), SETTINGS.size());
        EXPECT_THAT(log.recent_logs().back(), HasSubstr("server_config.json.broken-20261215-090507"));
    }
}

TEST_F(ConfigStoreTest, AFileNestedTooDeeplyIsTreatedAsUnreadable) {
    const struct {
        size_t depth;
        bool kept;
    } cases[] = {{64, true}, {65, false}, {200'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        test::TempDir other;
        const auto other_file = other / "server_config.json";
        ThemeEngine other_theme;
        ConfigStore other_store{other_file, other_theme, clock, log};
        const std::string content = test::object_nested_to(c.depth, R"("game_port": 7000)");
        write_bytes(other_file, content);

        read_pre_start_appearance(other_theme, other_file);  // the first reader at start-up
        other_store.load_config();

        const auto aside = other / "server_config.json.broken-20261215-090507";
        EXPECT_EQ(std::filesystem::exists(aside), !c.kept);
        const Json saved = Json::parse(read_bytes(other_file));
        EXPECT_EQ(saved["game_port"], c.kept ? 7000 : 7777);
        EXPECT_EQ(saved.contains("deep"), c.kept);
        if (!c.kept) {
            EXPECT_EQ(read_bytes(aside), content);
        }
    }
}

TEST_F(ConfigStoreTest, FailedSavePrintsTheConsoleLineAndKeepsThePreviousFile) {
    store.load_config();
    const std::string before = read_bytes(file);

    // Text that is not UTF-8 cannot be written as JSON.
    store.modify([](Json& config) { config["install_path"] = std::string("D:\\\xff\xfe"); });
    ::testing::internal::CaptureStdout();
    store.save_config();
    const std::string console = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(console, StartsWith("保存配置失败: "));
    EXPECT_EQ(read_bytes(file), before);
}

TEST_F(ConfigStoreTest, SaveIntoAFolderThatCannotBeWrittenKeepsTheOldFile) {
    store.load_config();
    const std::string before = read_bytes(file);
    std::filesystem::permissions(
        dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                        std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    store.modify([](Json& config) { config["max_players"] = 16; });

    ::testing::internal::CaptureStdout();
    test::run_without_file_rights([&] { store.save_config(); });
    const std::string console = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(console, StartsWith("保存配置失败: "));
    EXPECT_THAT(console, HasSubstr("Permission denied"));
    EXPECT_EQ(read_bytes(file), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(ConfigStoreTest, SaveIntoAMissingFolderReportsOnTheConsole) {
    ThemeEngine other_theme;
    ConfigStore nowhere{dir / "missing" / "server_config.json", other_theme, clock, log};
    ::testing::internal::CaptureStdout();
    nowhere.load_config();
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), StartsWith("保存配置失败: "));
    EXPECT_EQ(nowhere.snapshot().size(), SETTINGS.size());
}

TEST_F(ConfigStoreTest, DefaultSaveGameFolderWithoutLocalAppData) {
    test::ScopedEnv unset{"LOCALAPPDATA", std::nullopt};
    test::ScopedEnv home{"HOME", "/home/player"};
    EXPECT_EQ(default_config()["save_game_path"], "/home/player/.config/Epic/FactoryGame/Saved/SaveGames");
}

TEST_F(ConfigStoreTest, FormVariablesComeFromTheLoadedConfiguration) {
    write_bytes(file, R"({"max_players": 8, "custom_startup_params": "-log", "auto_restart": false,
                         "custom_schedule_days": {"monday": {"enabled": false}, "tuesday": {"start": "10:00"}}})");
    store.load_config();
    FormVars vars;
    FormVars day_vars;
    init_form_variables(store.snapshot(), vars, day_vars);

    EXPECT_EQ(vars.whole_number("max_players"), 8);
    EXPECT_EQ(vars.text("custom_params"), "-log");
    EXPECT_EQ(vars.text("save_path"), "/home/玩家/AppData/Local/FactoryGame/Saved/SaveGames");
    EXPECT_EQ(vars.text("unified_start"), "17:00");
    EXPECT_FALSE(vars.boolean("auto_restart"));
    EXPECT_FALSE(day_vars.boolean("monday"));
    EXPECT_TRUE(day_vars.boolean("tuesday"));
    EXPECT_TRUE(day_vars.boolean("sunday"));
}

}  // namespace
}  // namespace vq
