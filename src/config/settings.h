#pragma once
// Every setting of server_config.json, declared once: its key in the file, its kind and default,
// and, for the settings a settings view edits, the form variable, the field's caption and the
// range of a number field. The file, the form variables, the save button and the views all read
// this table, so a new setting is one row here.
//
// Concerns read a setting through its row: get_setting<Setting::BackupRetain>(config) gives a
// long long, a flag gives a bool and a text a std::string, so neither the key nor the kind can be
// mistyped. ConfigStore::get and FormVars::get do the same on the saved file and on the form.

#include <array>
#include <bitset>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_values.h"

namespace vq {

// In the order of a new file.
enum class Setting {
    InstallPath,
    MaxPlayers,
    AutoRestart,
    AutoStart,
    AutoStartServer,
    Branch,
    GamePort,
    BeaconPort,
    AutosaveCount,
    BackupInterval,
    BackupRetain,
    EnableAutoBackup,
    MonitorHost,
    ApiToken,
    BackupLocations,
    ScheduleEnabled,
    UseUnifiedSchedule,
    CustomScheduleDays,
    UnifiedStartTime,
    UnifiedEndTime,
    SaveGamePath,
    SavedAutosaves,
    CustomStartupParams,
    AppearanceMode,
    ColorTheme,
    CustomColors,
    LayoutKey,
    WebEnabled,
    WebPort,
    WebPassword,
    ServerAutoUpdate,
    ServerUpdateCheckMinutes,
    ServerUpdateMaxWaitMinutes,
    HangRestartMinutes,
    DailyRestartEnabled,
    DailyRestartTime,
    NotifyUrl,
    NotifyKind,
    NotifySecret,
    NotifyEvents,
    WebTrustedProxies,
    WebApiKey,
    WebApiKeyAccess,
};

enum class SettingKind {
    Text,
    WholeNumber,
    Boolean,
    Structured,  // a list or mapping with a shape of its own (locations, days, colours)
};

struct SettingSpec {
    Setting id;
    std::string_view key;  // in server_config.json
    SettingKind kind;
    // The default of a Text, WholeNumber or Boolean setting; Structured settings and the save
    // folder (which depends on the machine) take theirs from default_value().
    std::string_view default_text = {};
    long long default_number = 0;
    bool default_flag = false;
    // The settings view's field: its form variable ("" when no settings view edits the setting),
    // its caption without the colon, and a number field's bounds.
    std::string_view form_key = {};
    std::string_view caption = {};
    long long lowest = 0;
    long long highest = 99999;
    // A text setting whose valid values are fewer than all texts (a time of day, one of a few
    // names): the rule they pass. A stored or typed text that fails it reads as the default.
    bool (*accepts)(std::string_view text) = nullptr;
    // A secret: protected for the current user in the file (as platform/user_data_protection
    // does it), held plain in memory, never logged.
    bool protected_in_file = false;
};

// A time of day "HH:MM" as parse_time_of_day (core/time_of_day.h) reads it, 00:00 to 23:59.
bool is_time_of_day(std::string_view text);
// One of the web-hook kinds of the notifications.
bool is_notify_kind(std::string_view text);
// What the web control end's API key may do: "read" (status, log, history) or "control" (also the
// commands).
bool is_api_key_access(std::string_view text);

// The web-hook kinds, as notify_kind names them.
inline constexpr std::array<std::string_view, 5> NOTIFY_KIND_NAMES{"discord", "wecom", "dingtalk", "feishu",
                                                                   "json"};
// The events the notifications can tell of, in the order of their check boxes and of a saved
// notify_events: the id (in notify_events and in the plain JSON body), the check box's caption,
// and whether a new file chooses it. (notify/notify_events.h says what each is sent for.)
struct NotifyEventRow {
    std::string_view id;
    std::string_view caption;
    bool on_by_default;
};
inline constexpr std::array<NotifyEventRow, 12> NOTIFY_EVENT_ROWS{{
    {"server_crashed", "服务器崩溃及自动重启", true},
    {"crash_loop", "反复崩溃，已停止自动重启", true},
    {"server_hung", "服务器无响应", true},
    {"backup_failed", "备份失败", true},
    {"server_update_found", "发现服务器新版本", true},
    {"server_update_installed", "服务器更新完成", true},
    {"server_update_failed", "服务器更新失败", true},
    {"program_updated", "管理程序已更新", true},
    {"server_started", "服务器启动", false},
    {"server_stopped", "服务器停止", false},
    {"player_joined", "玩家加入", false},
    {"player_left", "玩家离开", false},
}};
// A choice of those events, by their rows' places.
using NotifyEventSet = std::bitset<NOTIFY_EVENT_ROWS.size()>;
// The events notify_events chooses: its known ids (others are passed by, so that a file of a
// newer version still works); the rows on by default when the entry is missing or is no list.
NotifyEventSet chosen_notify_events(const nlohmann::ordered_json& config);
// The row of an id; nothing for an id this version does not know.
std::optional<std::size_t> notify_event_index(std::string_view id);
// The form variable of an event's check box, "notify_event_<id>": notify_events is a list, so
// the form holds one flag per event instead of one variable for the setting.
std::string notify_event_form_key(std::string_view id);

namespace setting_table {
using K = SettingKind;
using S = Setting;
// clang-format off
inline constexpr std::array<SettingSpec, 43> ROWS{{
    {S::InstallPath,         "install_path",          K::Text,        "",                0,     false, "install_path",         "安装根目录"},
    {S::MaxPlayers,          "max_players",           K::WholeNumber, {},                4,     false, "max_players",          "最大玩家数",  1, 100},
    {S::AutoRestart,         "auto_restart",          K::Boolean,     {},                0,     true,  "auto_restart",         "崩溃自动重启"},
    {S::AutoStart,           "auto_start",            K::Boolean,     {},                0,     false, "auto_start",           "开机自启"},
    {S::AutoStartServer,     "auto_start_server",     K::Boolean,     {},                0,     false, "auto_start_server",    "启动时自动开启服务器"},
    {S::Branch,              "branch",                K::Text,        "public",          0,     false, "branch",               "游戏分支"},
    {S::GamePort,            "game_port",             K::WholeNumber, {},                7777,  false, "game_port",            "游戏端口",    1, 65535},
    {S::BeaconPort,          "beacon_port",           K::WholeNumber, {},                8888,  false, "beacon_port",          "Beacon端口",  1, 65535},
    {S::AutosaveCount,       "autosave_count",        K::WholeNumber, {},                5,     false, "autosave_count",       "自动保存数",  1, 50},
    {S::BackupInterval,      "backup_interval",       K::WholeNumber, {},                30,    false, "backup_interval",      "间隔 (分钟)", 5, 1440},
    {S::BackupRetain,        "backup_retain",         K::WholeNumber, {},                10,    false, "backup_retain",        "保留数量",    1, 100},
    {S::EnableAutoBackup,    "enable_auto_backup",    K::Boolean,     {},                0,     true,  "enable_auto_backup",   "启用自动备份"},
    {S::MonitorHost,         "monitor_host",          K::Text,        "localhost",       0,     false, "monitor_host"},
    {S::ApiToken,            "api_token",             K::Text,        "",                0,     false, "api_token",            "API Token",   0, 99999, nullptr, true},
    {S::BackupLocations,     "backup_locations",      K::Structured},
    {S::ScheduleEnabled,     "schedule_enabled",      K::Boolean,     {},                0,     false, "schedule_enabled",     "启用定时任务"},
    {S::UseUnifiedSchedule,  "use_unified_schedule",  K::Boolean,     {},                0,     true,  "use_unified_schedule", "使用统一时间段"},
    {S::CustomScheduleDays,  "custom_schedule_days",  K::Structured},
    {S::UnifiedStartTime,    "unified_start_time",    K::Text,        "17:00",           0,     false, "unified_start",        "启动"},
    {S::UnifiedEndTime,      "unified_end_time",      K::Text,        "02:00",           0,     false, "unified_end",          "关闭"},
    {S::SaveGamePath,        "save_game_path",        K::Text,        {},                0,     false, "save_path",            "存档目录"},
    {S::SavedAutosaves,      "saved_autosaves",       K::WholeNumber, {},                10,    false, "saved_autosaves",      "保留存档数",  1, 50},
    {S::CustomStartupParams, "custom_startup_params", K::Text,        "",                0,     false, "custom_params",        "启动参数"},
    {S::AppearanceMode,      "appearance_mode",       K::Text,        "Dark"},
    {S::ColorTheme,          "color_theme",           K::Text,        "blue"},
    {S::CustomColors,        "custom_colors",         K::Structured},
    {S::LayoutKey,           "layout_key",            K::Text,        "classic_sidebar"},
    {S::WebEnabled,          "web_enabled",           K::Boolean,     {},                0,     false},
    {S::WebPort,             "web_port",              K::WholeNumber, {},                8899,  false, {},                     {},            1, 65535},
    {S::WebPassword,         "web_password",          K::Text,        ""},
    // The program's own settings, after the 30 above.
    {S::ServerAutoUpdate,           "server_auto_update",             K::Boolean,     {},      0,  false, "server_auto_update",             "服务器自动更新"},
    {S::ServerUpdateCheckMinutes,   "server_update_check_minutes",    K::WholeNumber, {},      30, false, "server_update_check_minutes",    "检查间隔 (分钟)", 10, 1440},
    {S::ServerUpdateMaxWaitMinutes, "server_update_max_wait_minutes", K::WholeNumber, {},      60, false, "server_update_max_wait_minutes", "最长等待 (分钟)", 0, 1440},
    {S::HangRestartMinutes,         "hang_restart_minutes",           K::WholeNumber, {},      5,  false, "hang_restart_minutes",           "无响应自动重启 (分钟)", 0, 1440},
    {S::DailyRestartEnabled,        "daily_restart_enabled",          K::Boolean,     {},      0,  false, "daily_restart_enabled",          "每日定时重启"},
    {S::DailyRestartTime,           "daily_restart_time",             K::Text,        "05:00", 0,  false, "daily_restart_time",             "重启时间",    0, 99999, is_time_of_day},
    {S::NotifyUrl,                  "notify_url",                     K::Text,        "",      0,  false, "notify_url",                     "通知地址",    0, 99999, nullptr, true},
    {S::NotifyKind,                 "notify_kind",                    K::Text,        "json",  0,  false, "notify_kind",                    "通知类型",    0, 99999, is_notify_kind},
    {S::NotifySecret,               "notify_secret",                  K::Text,        "",      0,  false, "notify_secret",                  "签名密钥",    0, 99999, nullptr, true},
    {S::NotifyEvents,               "notify_events",                  K::Structured},
    // Reverse proxies whose X-Forwarded-For / X-Forwarded-Proto the web control end believes:
    // addresses separated by commas or spaces; empty: none.
    {S::WebTrustedProxies,          "web_trusted_proxies",            K::Text,        "",      0,  false},
    // The hash of the web control end's API key for scripts ("" while none is made; net/api_key.h)
    // and what the key may do.
    {S::WebApiKey,                  "web_api_key",                    K::Text,        "",      0,  false},
    {S::WebApiKeyAccess,            "web_api_key_access",             K::Text,        "read",  0,  false, {},                                {},            0, 99999, is_api_key_access},
}};
// clang-format on

constexpr bool rows_follow_the_enum() {
    for (std::size_t i = 0; i < ROWS.size(); ++i) {
        if (static_cast<std::size_t>(ROWS[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rows_follow_the_enum(), "one row per Setting, in the enum's order");
}  // namespace setting_table

inline constexpr const auto& SETTINGS = setting_table::ROWS;

constexpr const SettingSpec& spec(Setting setting) {
    return SETTINGS[static_cast<std::size_t>(setting)];
}
constexpr std::string_view key(Setting setting) {
    return spec(setting).key;
}
constexpr std::string_view default_text(Setting setting) {
    return spec(setting).default_text;
}
constexpr long long default_number(Setting setting) {
    return spec(setting).default_number;
}
constexpr bool default_flag(Setting setting) {
    return spec(setting).default_flag;
}

constexpr std::string_view form_key(Setting setting) {
    return spec(setting).form_key;
}

// The setting's default as the file holds it.
nlohmann::ordered_json default_value(Setting setting);

// What a setting reads as, by its kind. Structured settings have no plain value (their shape is
// their concern's), so asking for one does not compile.
template <SettingKind>
struct SettingKindValue;
template <>
struct SettingKindValue<SettingKind::Text> {
    using type = std::string;
};
template <>
struct SettingKindValue<SettingKind::WholeNumber> {
    using type = long long;
};
template <>
struct SettingKindValue<SettingKind::Boolean> {
    using type = bool;
};
template <Setting S>
using SettingValue = typename SettingKindValue<spec(S).kind>::type;

template <Setting S>
SettingValue<S> setting_default() {
    constexpr const SettingSpec& row = spec(S);
    if constexpr (row.kind == SettingKind::Text) {
        return std::string(row.default_text);
    } else if constexpr (row.kind == SettingKind::WholeNumber) {
        return row.default_number;
    } else {
        return row.default_flag;
    }
}

template <Setting S>
constexpr bool within_range(long long number) {
    return number >= spec(S).lowest && number <= spec(S).highest;
}

// The stored JSON value as it is, nullptr when the mapping lacks the setting. For the few
// concerns whose rule for an odd value is their own (see where it is used).
const nlohmann::ordered_json* find_stored(const nlohmann::ordered_json& config, Setting setting);

// The entry a setting is written into; a missing one is added at the end of the mapping.
nlohmann::ordered_json& stored_entry(nlohmann::ordered_json& config, Setting setting);

// A setting's value in a mapping shaped like the file, when it is there and valid: a text is a
// JSON string, a whole number a JSON integer within the row's range; a flag is the value's truth
// value (so that the 1 and "0" of hand-edited files keep reading as they always have).
template <Setting S>
std::optional<SettingValue<S>> find_setting(const nlohmann::ordered_json& config) {
    const nlohmann::ordered_json* value = find_stored(config, S);
    if (value == nullptr) {
        return std::nullopt;
    }
    constexpr SettingKind kind = spec(S).kind;
    if constexpr (kind == SettingKind::Text) {
        if (value->is_string() &&
            (spec(S).accepts == nullptr || spec(S).accepts(value->template get_ref<const std::string&>()))) {
            return value->template get<std::string>();
        }
    } else if constexpr (kind == SettingKind::WholeNumber) {
        if (value->is_number_unsigned() &&
            value->template get<unsigned long long>() >
                static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            return std::nullopt;
        }
        if (value->is_number_integer() && within_range<S>(value->template get<long long>())) {
            return value->template get<long long>();
        }
    } else {
        return is_truthy(*value);
    }
    return std::nullopt;
}

// The setting's value, or the table's default when it is missing, of another kind or outside
// the row's range.
template <Setting S>
SettingValue<S> get_setting(const nlohmann::ordered_json& config) {
    if (auto value = find_setting<S>(config)) {
        return std::move(*value);
    }
    return setting_default<S>();
}

// A key that an older version wrote under another name. Renames are applied when the file is
// loaded; the next save writes the new key in the old one's place.
struct SettingRename {
    std::string_view old_key;
    std::string_view new_key;
};
// None so far: add a row here when a key is renamed, never reuse an old key for something else.
inline constexpr std::array<SettingRename, 0> SETTING_RENAMES{};

// Renames the old keys of `config` in place (the value keeps its position in the file). Where a
// file holds both names, the new key's value is kept and the old key dropped.
void migrate_renamed_keys(nlohmann::ordered_json& config, std::span<const SettingRename> renames);

// The record of one weekday in custom_schedule_days when nothing else is known.
nlohmann::ordered_json default_day_record();

}  // namespace vq
