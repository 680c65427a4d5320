/*
 * Loads the settings into one JSON mapping, fills in missing keys and writes the mapping back as
 * text. Loading renames, completes and opens the secrets in a local mapping, swaps it in under the
 * mutex, hands a copy to the theme and then normally saves. Saving merges the theme's values,
 * hashes a plain web password and protects the secrets in a copy. Secrets that could not be opened
 * travel from loading to saving in unopened_, so both sides must treat it alike.
 */
#include "config/config_store.h"

#include <iostream>

#include "config/settings.h"
#include "net/bounded_json.h"
#include "net/password_hash.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/user_data_protection.h"

namespace vq {
namespace {

// What the log says of a secret that cannot be opened; the value itself never appears.
std::string unopened_secret_text(Setting setting) {
    switch (setting) {
        case Setting::ApiToken:
            return "⚠️ API "
                   "令牌无法解密（可能来自其他用户或电脑），请在服务器配置中重新填写";
        case Setting::NotifyUrl:
            return "⚠️ "
                   "通知地址无法解密（可能来自其他用户或电脑），请在通知设置中重新填写";
        case Setting::NotifySecret:
            return "⚠️ "
                   "通知签名密钥无法解密（可能来自其他用户或电脑），请在通知设置中重新填写";
        default:
            return "⚠️ " + std::string(spec(setting).caption) +
                   " 无法解密（可能来自其他用户或电脑），请重新填写";
    }
}

}  // namespace

Json default_config() {
    Json config = Json::object();
    for (const SettingSpec& row : SETTINGS) {
        config[std::string(row.key)] = default_value(row.id);
    }
    return config;
}

std::string serialize_config(const Json& config) {
    return platform::with_platform_line_ends(config.dump(4, ' ', false, Json::error_handler_t::strict));
}

ConfigStore::ConfigStore(std::filesystem::path config_file, ThemeEngine& theme, const Clock& clock,
                         ActivityLog& log)
    : config_file_(std::move(config_file)), theme_(theme), clock_(clock), log_(log) {}

void ConfigStore::load_config(std::span<const SettingRename> renames) {
    // Only this program writes the settings, and nothing is being saved yet.
    platform::remove_unfinished_writes(config_file_);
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
            // After completion a new name would already hold its default, which cannot be told
            // from a value the user chose.
            migrate_renamed_keys(loaded, renames);
            for (auto& [key, value] : defaults.items()) {
                // Only missing top-level keys are filled in. A key that is present keeps its
                // value, even null or an object that lacks members.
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

    // Done on the local mapping, so other threads never read a secret in its protected form.
    std::map<Setting, std::string> unopened = open_protected_settings(loaded);

    {
        std::lock_guard lock(mutex_);
        config_ = std::move(loaded);
        unopened_ = std::move(unopened);
    }
    // Must come before the save, which merges the theme's own values over the mapping and would
    // otherwise replace the loaded ones. It also stays outside the block above, because snapshot()
    // takes the same non-recursive mutex.
    theme_.load(snapshot());
    if (save_now) {
        save_config();
    }
}

std::map<Setting, std::string> ConfigStore::open_protected_settings(Json& loaded) {
    std::map<Setting, std::string> unopened;
    for (const SettingSpec& row : SETTINGS) {
        if (!row.protected_in_file) {
            continue;
        }
        auto& secret = stored_entry(loaded, row.id);
        if (!secret.is_string() || !platform::is_protected_form(secret.get_ref<const std::string&>())) {
            continue;  // a plain value typed into the file: protected by the next save
        }
        if (auto plain = platform::unprotect_for_current_user(secret.get_ref<const std::string&>())) {
            secret = std::move(*plain);
        } else {
            unopened[row.id] = secret.get<std::string>();
            secret = "";
            log_.log_message(unopened_secret_text(row.id));
        }
    }
    return unopened;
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

// The caller holds mutex_. The password is hashed in config_ itself, not just in the copy for the
// file, so the next save finds a hash and leaves it alone.
std::string ConfigStore::file_text_locked() {
    auto& password = stored_entry(config_, Setting::WebPassword);
    if (password.is_string()) {
        const auto& value = password.get_ref<const std::string&>();
        if (!value.empty() && !net::is_password_hash(value)) {
            password = net::hash_password(value);
        }
    }
    // The secrets are protected in this copy only; config_ goes on holding them in plain form for
    // its readers.
    Json file = config_;
    for (const SettingSpec& row : SETTINGS) {
        if (!row.protected_in_file) {
            continue;
        }
        auto& secret = stored_entry(file, row.id);
        const auto unopened = unopened_.find(row.id);
        if (secret.is_string() && !secret.get_ref<const std::string&>().empty()) {
            secret = platform::protect_for_current_user(secret.get_ref<const std::string&>());
            if (unopened != unopened_.end()) {
                // A new value has replaced the stored one. Dropping the old form here keeps it
                // from coming back if the setting is emptied later.
                unopened_.erase(unopened);
            }
        } else if (unopened != unopened_.end() && secret.is_string()) {
            // An empty entry looks the same whether the secret failed to open or the user emptied
            // the field, so the stored form is written back in both cases.
            secret = unopened->second;
        }
    }
    return serialize_config(file);
}

std::optional<std::string> ConfigStore::save_config() {
    try {
        std::string text;
        {
            std::lock_guard lock(mutex_);
            // Runs while mutex_ is held, so to_dict() must not call back into this store.
            Json theme_settings = theme_.to_dict();
            for (auto& [key, value] : theme_settings.items()) {
                config_[key] = std::move(value);
            }
            text = file_text_locked();
        }
        // Written after the mutex is released, so readers do not wait for the disk. This relies on
        // saves coming from one thread: two at once could reach the file in the wrong order.
        platform::write_file_atomically(config_file_, text);
        return std::nullopt;
    } catch (const std::exception& e) {
        std::cout << "保存配置失败: " << e.what() << std::endl;
        return std::string(e.what());
    }
}

Json ConfigStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return config_;
}

}  // namespace vq
