#include "automation/settings_save.h"

#include <optional>
#include <string>

#include "automation/local_time.h"
#include "config/settings.h"

namespace vq {

bool save_settings(ConfigStore& config, const FormVars& vars, const FormVars& day_vars, View& view,
                   ActivityLog& log, const SettingsSaveSteps& steps) {
    try {
        // Both unified times are checked, whether or not the timetable uses them.
        const std::string unified_start = vars.get<Setting::UnifiedStartTime>();
        const std::string unified_end = vars.get<Setting::UnifiedEndTime>();
        if (!validate_time_format(unified_start) || !validate_time_format(unified_end)) {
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
                case SettingKind::Text:
                    values[key] = vars.text(row.form_key);
                    break;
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
                    values[key] = *number;
                    break;
                }
                case SettingKind::Structured:
                    break;
            }
        }
        const bool unified = vars.get<Setting::UseUnifiedSchedule>();
        bool day_enabled[7];
        for (int i = 0; i < 7; ++i) {
            day_enabled[i] = day_vars.boolean(WEEKDAY_KEYS[i]);
        }

        // The keys in one step, then the per-day records.
        config.modify([&](Json& settings) {
            for (auto& [key, value] : values.items()) {
                settings[key] = value;
            }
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
        config.save_config();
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
