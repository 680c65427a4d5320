#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "config/config_store.h"
#include "config/settings.h"

namespace vq {
namespace {

// What the views, the save button and the file rely on of every row.
TEST(SettingsTableTest, EveryRowIsUsableByTheFileTheFieldsAndTheSave) {
    std::set<std::string_view> keys;
    std::set<std::string_view> form_keys;
    for (const SettingSpec& row : SETTINGS) {
        SCOPED_TRACE(std::string(row.key));
        EXPECT_TRUE(keys.insert(row.key).second) << "key declared twice";
        if (row.form_key.empty()) {
            continue;
        }
        EXPECT_TRUE(form_keys.insert(row.form_key).second) << "form variable declared twice";
        EXPECT_NE(row.kind, SettingKind::Structured) << "a field edits only texts, numbers and switches";
        if (row.kind == SettingKind::WholeNumber) {
            // The save names the field by its caption when it holds no number.
            EXPECT_FALSE(row.caption.empty());
            EXPECT_LE(row.lowest, row.default_number);
            EXPECT_LE(row.default_number, row.highest);
        }
    }
}

TEST(SettingsTableTest, DefaultsHaveTheKindOfTheirRow) {
    const Json defaults = default_config();
    ASSERT_EQ(defaults.size(), SETTINGS.size());
    std::size_t index = 0;
    for (const auto& [key, value] : defaults.items()) {
        const SettingSpec& row = SETTINGS[index++];
        SCOPED_TRACE(key);
        EXPECT_EQ(key, row.key);
        switch (row.kind) {
            case SettingKind::Text:
                EXPECT_TRUE(value.is_string());
                break;
            case SettingKind::WholeNumber:
                EXPECT_TRUE(value.is_number_integer());
                break;
            case SettingKind::Boolean:
                EXPECT_TRUE(value.is_boolean());
                break;
            case SettingKind::Structured:
                EXPECT_TRUE(value.is_structured());
                break;
        }
    }
}

static_assert(std::is_same_v<SettingValue<Setting::BackupInterval>, long long>);
static_assert(std::is_same_v<SettingValue<Setting::AutoRestart>, bool>);
static_assert(std::is_same_v<SettingValue<Setting::Branch>, std::string>);

// A read through the table gives the stored value only when it is there and fits the row.
TEST(SettingsTableTest, TypedReadsGiveTheDefaultWhenTheStoredValueDoesNotFit) {
    struct Case {
        const char* file;
        long long web_port;
        bool auto_restart;
        const char* branch;
    };
    const Case cases[] = {
        {R"({})", 8899, true, "public"},
        {R"({"web_port": 9000, "auto_restart": false, "branch": "experimental"})", 9000, false,
         "experimental"},
        {R"({"web_port": 1, "branch": ""})", 1, true, ""},
        {R"({"web_port": 65535})", 65535, true, "public"},
        // Outside the row's range.
        {R"({"web_port": 0})", 8899, true, "public"},
        {R"({"web_port": 65536})", 8899, true, "public"},
        {R"({"web_port": -1})", 8899, true, "public"},
        {R"({"web_port": 18446744073709551615})", 8899, true, "public"},
        // Of another kind; a flag is read by its truth value, as hand-edited files always were.
        {R"({"web_port": "9000", "auto_restart": 0, "branch": 5})", 8899, false, "public"},
        {R"({"web_port": 9000.0, "auto_restart": "false", "branch": null})", 8899, false, "public"},
        {R"({"web_port": null, "auto_restart": "yes", "branch": ["x"]})", 8899, true, "public"},
        {R"([1, 2])", 8899, true, "public"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Json config = Json::parse(c.file);
        EXPECT_EQ(get_setting<Setting::WebPort>(config), c.web_port);
        EXPECT_EQ(find_setting<Setting::WebPort>(config).has_value(), c.web_port != 8899);
        EXPECT_EQ(get_setting<Setting::AutoRestart>(config), c.auto_restart);
        EXPECT_EQ(get_setting<Setting::Branch>(config), c.branch);
    }
}

// The program's own settings: a number outside its row's range and a text its row does not
// accept read as the default.
TEST(SettingsTableTest, OwnSettingsOutsideTheirRangeReadAsTheDefault) {
    struct Case {
        const char* file;
        long long check_minutes;
        long long max_wait;
        long long hang_minutes;
        const char* restart_time;
        const char* kind;
    };
    const Case cases[] = {
        {R"({})", 30, 60, 5, "05:00", "json"},
        {R"({"server_update_check_minutes": 10, "server_update_max_wait_minutes": 0, "hang_restart_minutes": 0,
             "daily_restart_time": "23:59", "notify_kind": "dingtalk"})",
         10, 0, 0, "23:59", "dingtalk"},
        {R"({"server_update_check_minutes": 1440, "daily_restart_time": "4:05", "notify_kind": "feishu"})",
         1440, 60, 5, "4:05", "feishu"},
        {R"({"server_update_check_minutes": 9, "server_update_max_wait_minutes": -1, "hang_restart_minutes": -5,
             "daily_restart_time": "24:00", "notify_kind": "slack"})",
         30, 60, 5, "05:00", "json"},
        {R"({"server_update_check_minutes": 1441, "server_update_max_wait_minutes": 100000,
             "daily_restart_time": "05:60", "notify_kind": "Discord"})",
         30, 60, 5, "05:00", "json"},
        {R"({"server_update_check_minutes": "30", "daily_restart_time": "0500", "notify_kind": ""})", 30, 60,
         5, "05:00", "json"},
        {R"({"daily_restart_time": "5:00:00", "notify_kind": null})", 30, 60, 5, "05:00", "json"},
        {R"({"daily_restart_time": "ab:cd"})", 30, 60, 5, "05:00", "json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Json config = Json::parse(c.file);
        EXPECT_EQ(get_setting<Setting::ServerUpdateCheckMinutes>(config), c.check_minutes);
        EXPECT_EQ(get_setting<Setting::ServerUpdateMaxWaitMinutes>(config), c.max_wait);
        EXPECT_EQ(get_setting<Setting::HangRestartMinutes>(config), c.hang_minutes);
        EXPECT_EQ(get_setting<Setting::DailyRestartTime>(config), c.restart_time);
        EXPECT_EQ(get_setting<Setting::NotifyKind>(config), c.kind);
    }
}

TEST(SettingsTableTest, TheSecretsAreTheProtectedRows) {
    std::set<std::string_view> protected_keys;
    for (const SettingSpec& row : SETTINGS) {
        if (row.protected_in_file) {
            EXPECT_EQ(row.kind, SettingKind::Text) << row.key;
            protected_keys.insert(row.key);
        }
    }
    EXPECT_EQ(protected_keys, (std::set<std::string_view>{"api_token", "notify_url", "notify_secret"}));
}

TEST(SettingsTableTest, RenamedKeysTakeTheOldKeysPlace) {
    const SettingRename renames[] = {{"server_branch", "branch"}, {"old_unused", "web_port"}};
    struct Case {
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {R"({"max_players": 4, "server_branch": "experimental", "game_port": 7777})",
         R"({"max_players": 4, "branch": "experimental", "game_port": 7777})"},
        // A file that holds both names keeps the new key's value.
        {R"({"server_branch": "experimental", "branch": "public"})", R"({"branch": "public"})"},
        {R"({"branch": "public"})", R"({"branch": "public"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Json config = Json::parse(c.before);
        migrate_renamed_keys(config, renames);
        EXPECT_EQ(config.dump(), Json::parse(c.after).dump());
    }
}

}  // namespace
}  // namespace vq
