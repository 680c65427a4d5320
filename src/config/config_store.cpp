#include "config/config_store.h"

#include <iostream>

#include "net/bounded_json.h"
#include "net/password_hash.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/user_data_protection.h"

namespace vq {

Json default_config() {
    Json day = {{"enabled", true}, {"start", "17:00"}, {"end", "02:00"}};
    Json days = Json::object();
    for (const char* weekday : WEEKDAY_KEYS) {
        days[weekday] = day;
    }
    Json colors = Json::object();
    for (const auto& [key, value] : DEFAULT_COLORS) {
        colors[key] = value;
    }
    Json location = Json::object();
    location["type"] = "local";
    location["path"] = "";
    location["enabled"] = true;

    Json config = Json::object();
    config["install_path"] = "";
    config["max_players"] = 4;
    config["auto_restart"] = true;
    config["auto_start"] = false;
    config["auto_start_server"] = false;
    config["branch"] = "public";
    config["game_port"] = 7777;
    config["beacon_port"] = 8888;
    config["autosave_count"] = 5;
    config["backup_interval"] = 30;
    config["backup_retain"] = 10;
    config["enable_auto_backup"] = true;
    config["monitor_host"] = "localhost";
    config["api_token"] = "";
    config["backup_locations"] = Json::array({location});
    config["schedule_enabled"] = false;
    config["use_unified_schedule"] = true;
    config["custom_schedule_days"] = std::move(days);
    config["unified_start_time"] = "17:00";
    config["unified_end_time"] = "02:00";
    config["save_game_path"] = platform::path_to_utf8(platform::default_save_game_dir());
    config["saved_autosaves"] = 10;
    config["custom_startup_params"] = "";
    config["appearance_mode"] = "Dark";
    config["color_theme"] = "blue";
    config["custom_colors"] = std::move(colors);
    config["layout_key"] = "classic_sidebar";
    config["web_enabled"] = false;
    config["web_port"] = 8899;
    config["web_password"] = "";
    return config;
}

std::string serialize_config(const Json& config) {
    return platform::with_platform_line_ends(config.dump(4, ' ', false, Json::error_handler_t::strict));
}

ConfigStore::ConfigStore(std::filesystem::path config_file, ThemeEngine& theme, const Clock& clock,
                         ActivityLog& log)
    : config_file_(std::move(config_file)), theme_(theme), clock_(clock), log_(log) {}

void ConfigStore::remove_unfinished_saves() {
    // A save cut off (the program killed, the power gone) leaves its new file beside the settings
    // under a temporary name; only this program writes there, and nothing is being saved yet.
    const std::string prefix =
        platform::path_to_utf8(config_file_.filename()) + std::string(platform::TEMPORARY_SIBLING_MARK);
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(config_file_.parent_path(), error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) &&
            platform::path_to_utf8(it->path().filename()).starts_with(prefix)) {
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

void ConfigStore::load_config() {
    remove_unfinished_saves();
    Json defaults = default_config();
    bool save_now = true;
    Json loaded = Json::object();

    std::error_code error;
    if (std::filesystem::exists(config_file_, error)) {
        bool readable = false;
        try {
            loaded = net::parse_bounded_json(platform::read_file(config_file_));
            readable = loaded.is_object();
        } catch (const std::exception&) {
            readable = false;
        }
        if (readable) {
            for (auto& [key, value] : defaults.items()) {
                if (!loaded.contains(key)) {
                    loaded[key] = std::move(value);
                }
            }
        } else {
            loaded = std::move(defaults);
            // Only write the defaults over the file once it is safely out of the way.
            save_now = move_unreadable_file_aside();
        }
    } else {
        loaded = std::move(defaults);
    }

    auto& token = loaded["api_token"];
    std::string unopened_token;
    if (token.is_string() && platform::is_protected_form(token.get_ref<const std::string&>())) {
        if (auto plain = platform::unprotect_for_current_user(token.get_ref<const std::string&>())) {
            token = std::move(*plain);
        } else {
            unopened_token = token.get<std::string>();
            token = "";
            log_.log_message(
                "⚠️ API "
                "令牌无法解密（可能来自其他用户或电脑），请在服务器配置中重新填写");
        }
    }

    {
        std::lock_guard lock(mutex_);
        config_ = std::move(loaded);
        unopened_token_ = std::move(unopened_token);
    }
    theme_.load(snapshot());
    if (save_now) {
        save_config();
    }
}

bool ConfigStore::move_unreadable_file_aside() {
    auto aside = config_file_;
    aside += ".broken-" + format_local(clock_.now(), "%Y%m%d-%H%M%S");
    std::error_code error;
    std::filesystem::rename(config_file_, aside, error);
    if (error) {
        log_.log_message("❌ 配置文件无法读取，也无法另存 (" + error.message() +
                         ")，本次使用默认设置且不覆盖原文件");
        return false;
    }
    log_.log_message("⚠️ 配置文件无法读取，已另存为 " +
                     platform::path_to_utf8(aside.filename()) + "，已使用默认设置");
    return true;
}

std::string ConfigStore::file_text_locked() {
    auto& password = config_["web_password"];
    if (password.is_string()) {
        const auto& value = password.get_ref<const std::string&>();
        if (!value.empty() && !net::is_password_hash(value)) {
            password = net::hash_password(value);
        }
    }
    Json file = config_;
    auto& token = file["api_token"];
    if (token.is_string() && !token.get_ref<const std::string&>().empty()) {
        token = platform::protect_for_current_user(token.get_ref<const std::string&>());
        unopened_token_.clear();
    } else if (!unopened_token_.empty() && token.is_string()) {
        token = unopened_token_;
    }
    return serialize_config(file);
}

void ConfigStore::save_config() {
    try {
        std::string text;
        {
            std::lock_guard lock(mutex_);
            Json theme_settings = theme_.to_dict();
            for (auto& [key, value] : theme_settings.items()) {
                config_[key] = std::move(value);
            }
            text = file_text_locked();
        }
        platform::write_file_atomically(config_file_, text);
    } catch (const std::exception& e) {
        std::cout << "保存配置失败: " << e.what() << std::endl;
    }
}

Json ConfigStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace vq
