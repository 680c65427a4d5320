#pragma once
// The settings file server_config.json: its keys and defaults, loading with completion of
// missing keys, and saving in a fixed text format. The mapping is changed and saved on the
// interface thread; other threads read it through snapshots or read(), under one lock.
//
// In the file the secrets (the API token, the notification address and its signing secret: the
// rows marked protected_in_file) are protected for the current user and the web password is a
// salted hash; in memory the mapping holds the secrets themselves and the hash. A plain secret
// typed into the file by hand is protected by the save at start-up. A stored secret that cannot
// be opened shows as empty and stays in the file until a new value is entered.

#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "config/theme_engine.h"
#include "core/activity_log.h"
#include "core/clock.h"

namespace vq {

using Json = nlohmann::ordered_json;

inline constexpr const char* WEEKDAY_KEYS[] = {"monday", "tuesday",  "wednesday", "thursday",
                                               "friday", "saturday", "sunday"};

// The complete default configuration, in the order of a new file.
Json default_config();

// The file's text: UTF-8, 4-space indent, ": " between key and value, non-ASCII as is,
// platform line ends, nothing after the closing brace. Throws nlohmann::json::exception for a
// value that cannot be written (text that is not UTF-8).
std::string serialize_config(const Json& config);

class ConfigStore {
public:
    ConfigStore(std::filesystem::path config_file, ThemeEngine& theme, const Clock& clock, ActivityLog& log);

    // Reads, completes and re-saves the file, and gives the theme its settings. A file that
    // cannot be read or holds no JSON object is moved aside first, so that the defaults do
    // not overwrite it. New files of saves that were cut off are deleted first. Keys renamed
    // since an older version are carried over to their new names before completion.
    void load_config(std::span<const SettingRename> renames = SETTING_RENAMES);

    // Merges the theme's settings in and writes the whole mapping. Never throws: a failure
    // prints "保存配置失败: {e}" to standard output, leaves the previous file as it was and
    // returns {e}; nothing when the file was written.
    std::optional<std::string> save_config();

    // A saved setting through its table row (see get_setting), under the lock.
    template <Setting S>
    SettingValue<S> get() const {
        return read([](const Json& config) { return get_setting<S>(config); });
    }

    // A consistent copy of the whole mapping.
    Json snapshot() const;
    // Runs fn(const Json&) under the lock and returns its result.
    template <class Fn>
    auto read(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return fn(static_cast<const Json&>(config_));
    }
    // Runs fn(Json&) under the lock. Interface thread only.
    template <class Fn>
    void modify(Fn&& fn) {
        std::lock_guard lock(mutex_);
        fn(config_);
    }

    const std::filesystem::path& config_file() const { return config_file_; }

private:
    // Opens the protected secrets of a loaded mapping in place; returns the ones that cannot be
    // opened (their entries now "").
    std::map<Setting, std::string> open_protected_settings(Json& loaded);
    bool move_unreadable_file_aside();
    std::string file_text_locked();

    const std::filesystem::path config_file_;
    ThemeEngine& theme_;
    const Clock& clock_;
    ActivityLog& log_;

    mutable std::mutex mutex_;
    Json config_ = Json::object();  // guarded
    // Protected secrets that could not be opened at load (the key file unreadable for a while,
    // another account's value). The mapping holds "" for each, but the file keeps the stored
    // value until a new one is entered, so that a save cannot lose it.
    std::map<Setting, std::string> unopened_;  // guarded
};

}  // namespace vq
