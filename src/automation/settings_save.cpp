#include "automation/settings_save.h"

#include <optional>
#include <string>
#include <vector>

#include "automation/local_time.h"
#include "config/settings.h"

namespace vq {
namespace {

// Ids of events this version does not know that a save keeps, at most.
constexpr std::size_t MAX_UNKNOWN_EVENTS = 32;

// The chosen events in their table's order, then the ids this version does not know (a newer
// version wrote them) as they stood, so that going back and forth between versions loses none.
void store_notify_events(Json& settings, const std::vector<std::string>& chosen) {
    Json list = Json::array();
    for (const std::string& id : chosen) {
        list.push_back(id);
    }
    Json& stored = stored_entry(settings, Setting::NotifyEvents);
    if (stored.is_array()) {
        std::size_t kept = 0;
        for (const Json& entry : stored) {
            if (kept < MAX_UNKNOWN_EVENTS && entry.is_string() &&
                !notify_event_index(entry.get_ref<const std::string&>())) {
                list.push_back(entry);
                ++kept;
            }
        }
    }
    stored = std::move(list);
}

}  // namespace

bool save_settings(ConfigStore& config, const FormVars& vars, const FormVars& day_vars, View& view,
                   ActivityLog& log, const SettingsSaveSteps& steps) {
    try {
        // Both unified times are checked, whether or not the timetable uses them.
        const std::string unified_start = vars.get<Setting::UnifiedStartTime>();
        const std::string unified_end = vars.get<Setting::UnifiedEndTime>();
        if (!is_time_of_day(unified_start) || !is_time_of_day(unified_end)) {
            view.show_message(MessageKind::Error, "格式错误", "时间请使用 HH:MM 格式");
            return false;
        }

        // Every field is read first, so that a field without a number changes nothing.
        Json values = Json::object();
        for (const SettingSpec& row : SETTINGS) {
            if (row.form_key.empty()) {
                continue;
            }
            const std::string key(row.key);
            switch (row.kind) {
                case SettingKind::Text: {
                    std::string text = vars.text(row.form_key);
                    // A text the row's rule refuses would read as the default later: refused now.
                    if (row.accepts != nullptr && !row.accepts(text)) {
                        view.show_message(MessageKind::Error, "格式错误",
                                          row.accepts == is_time_of_day
                                              ? std::string("时间请使用 HH:MM 格式")
                                              : "“" + std::string(row.caption) + "”的值无效");
                        return false;
                    }
                    values[key] = std::move(text);
                    break;
                }
                case SettingKind::Boolean:
                    values[key] = vars.boolean(row.form_key);
                    break;
                case SettingKind::WholeNumber: {
                    const auto number = vars.whole_number(row.form_key);
                    if (!number) {
                        view.show_message(MessageKind::Error, "格式错误",
                                          "“" + std::string(row.caption) + "”请填写数字");
                        return false;
                    }
                    // A number outside the row's range would read as the default later: refused
                    // now, while the owner is looking.
                    if (*number < row.lowest || *number > row.highest) {
                        view.show_message(MessageKind::Error, "格式错误",
                                          "“" + std::string(row.caption) + "”请填写 " +
                                              std::to_string(row.lowest) + " 到 " +
                                              std::to_string(row.highest) + " 之间的数字");
                        return false;
                    }
                    values[key] = *number;
                    break;
                }
                case SettingKind::Structured:
                    break;
            }
        }
        std::vector<std::string> chosen_events;
        for (const NotifyEventRow& row : NOTIFY_EVENT_ROWS) {
            if (vars.boolean(notify_event_form_key(row.id))) {
                chosen_events.emplace_back(row.id);
            }
        }
        const bool unified = vars.get<Setting::UseUnifiedSchedule>();
        bool day_enabled[7];
        for (int i = 0; i < 7; ++i) {
            day_enabled[i] = day_vars.boolean(WEEKDAY_KEYS[i]);
        }

        // What the save changes, as it stood: put back when the file cannot be written, so that
        // the program goes on with what the file holds (and a later save of something else does
        // not write these fields unasked).
        const Json before = config.read([&](const Json& settings) {
            Json kept = Json::object();
            for (auto& [key, value] : values.items()) {
                if (settings.contains(key)) {
                    kept[key] = settings[key];
                }
            }
            for (const Setting setting : {Setting::NotifyEvents, Setting::CustomScheduleDays}) {
                const std::string key(spec(setting).key);
                if (settings.contains(key)) {
                    kept[key] = settings[key];
                }
            }
            return kept;
        });

        // The keys in one step, then the per-day records.
        config.modify([&](Json& settings) {
            for (auto& [key, value] : values.items()) {
                settings[key] = value;
            }
            store_notify_events(settings, chosen_events);
            auto& days = stored_entry(settings, Setting::CustomScheduleDays);
            if (!days.is_object()) {
                days = Json::object();
            }
            for (int i = 0; i < 7; ++i) {
                auto& record = days[WEEKDAY_KEYS[i]];
                if (unified) {
                    record = Json::object();
                    record["enabled"] = day_enabled[i];
                    record["start"] = unified_start;
                    record["end"] = unified_end;
                } else {
                    if (!record.is_object()) {
                        record = Json::object();
                    }
                    record["enabled"] = day_enabled[i];
                }
            }
        });

        // Written, then applied to the login entry, the timetable and Game.ini.
        if (const auto error = config.save_config()) {
            config.modify([&](Json& settings) {
                for (auto& [key, value] : before.items()) {
                    settings[key] = value;
                }
            });
            log.log_message("❌ 保存设置失败: " + *error);
            view.show_message(MessageKind::Error, "保存失败", "设置未能写入 server_config.json：" + *error);
            return false;
        }
        for (const auto* step : {&steps.set_auto_start, &steps.copy_timetable_settings,
                                 &steps.update_schedules, &steps.sync_game_ini}) {
            if (*step) {
                (*step)();
            }
        }
        view.show_message(MessageKind::Info, "成功", "设置已保存并同步！");
        return true;
    } catch (const std::exception& e) {
        log.log_message(std::string("❌ 保存设置失败: ") + e.what());
        return false;
    }
}

}  // namespace vq
