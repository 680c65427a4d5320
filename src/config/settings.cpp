#include "config/settings.h"

#include <string>

#include "config/config_store.h"
#include "config/theme_engine.h"
#include "platform/paths.h"

namespace vq {

std::string notify_event_form_key(std::string_view id) {
    return "notify_event_" + std::string(id);
}

std::optional<std::size_t> notify_event_index(std::string_view id) {
    for (std::size_t i = 0; i < NOTIFY_EVENT_ROWS.size(); ++i) {
        if (NOTIFY_EVENT_ROWS[i].id == id) {
            return i;
        }
    }
    return std::nullopt;
}

NotifyEventSet chosen_notify_events(const nlohmann::ordered_json& config) {
    const nlohmann::ordered_json* stored = find_stored(config, Setting::NotifyEvents);
    const nlohmann::ordered_json list =
        stored != nullptr && stored->is_array() ? *stored : default_value(Setting::NotifyEvents);
    NotifyEventSet chosen;
    for (const auto& id : list) {
        if (!id.is_string()) {
            continue;
        }
        if (const auto index = notify_event_index(id.get_ref<const std::string&>())) {
            chosen.set(*index);
        }
    }
    return chosen;
}

nlohmann::ordered_json default_day_record() {
    nlohmann::ordered_json day = nlohmann::ordered_json::object();
    day["enabled"] = true;
    day["start"] = std::string(default_text(Setting::UnifiedStartTime));
    day["end"] = std::string(default_text(Setting::UnifiedEndTime));
    return day;
}

nlohmann::ordered_json default_value(Setting setting) {
    using Json = nlohmann::ordered_json;
    switch (setting) {
        case Setting::BackupLocations: {
            Json location = Json::object();
            location["type"] = "local";
            location["path"] = "";
            location["enabled"] = true;
            return Json::array({std::move(location)});
        }
        case Setting::CustomScheduleDays: {
            Json days = Json::object();
            for (const char* weekday : WEEKDAY_KEYS) {
                days[weekday] = default_day_record();
            }
            return days;
        }
        case Setting::CustomColors: {
            Json colors = Json::object();
            for (const auto& [name, value] : DEFAULT_COLORS) {
                colors[name] = value;
            }
            return colors;
        }
        case Setting::NotifyEvents: {
            Json events = Json::array();
            for (const NotifyEventRow& row : NOTIFY_EVENT_ROWS) {
                if (row.on_by_default) {
                    events.push_back(std::string(row.id));
                }
            }
            return events;
        }
        case Setting::SaveGamePath:
            return platform::path_to_utf8(platform::default_save_game_dir());
        default:
            break;
    }
    const SettingSpec& row = spec(setting);
    switch (row.kind) {
        case SettingKind::Text:
            return std::string(row.default_text);
        case SettingKind::WholeNumber:
            return row.default_number;
        case SettingKind::Boolean:
            return row.default_flag;
        case SettingKind::Structured:
            break;
    }
    return Json();
}

const nlohmann::ordered_json* find_stored(const nlohmann::ordered_json& config, Setting setting) {
    if (!config.is_object()) {
        return nullptr;
    }
    const auto it = config.find(key(setting));
    return it != config.end() ? &*it : nullptr;
}

nlohmann::ordered_json& stored_entry(nlohmann::ordered_json& config, Setting setting) {
    return config[std::string(key(setting))];
}

void migrate_renamed_keys(nlohmann::ordered_json& config, std::span<const SettingRename> renames) {
    using Json = nlohmann::ordered_json;
    if (!config.is_object()) {
        return;
    }
    for (const SettingRename& rename : renames) {
        if (config.find(rename.old_key) == config.end()) {
            continue;
        }
        const bool has_new = config.find(rename.new_key) != config.end();
        Json renamed = Json::object();
        for (auto& [name, value] : config.items()) {
            if (name != rename.old_key) {
                renamed[name] = std::move(value);
            } else if (!has_new) {
                renamed[std::string(rename.new_key)] = std::move(value);
            }
        }
        config = std::move(renamed);
    }
}

}  // namespace vq
