#include "automation/settings_save.h"

#include <optional>
#include <string>

#include "automation/local_time.h"

namespace vq {
namespace {

enum class Source { Text, WholeNumber, Boolean, UnifiedStart, UnifiedEnd };

struct Field {
    const char* config_key;
    const char* form_key;
    Source source;
    const char* label;  // the form row's caption, for the message about a field without a number
};

// The configuration keys a save writes, in the order they are written.
constexpr Field FIELDS[] = {
    {"install_path", "install_path", Source::Text, "安装根目录"},
    {"max_players", "max_players", Source::WholeNumber, "最大玩家数"},
    {"auto_restart", "auto_restart", Source::Boolean, ""},
    {"auto_start", "auto_start", Source::Boolean, ""},
    {"auto_start_server", "auto_start_server", Source::Boolean, ""},
    {"branch", "branch", Source::Text, ""},
    {"game_port", "game_port", Source::WholeNumber, "游戏端口"},
    {"beacon_port", "beacon_port", Source::WholeNumber, "Beacon端口"},
    {"autosave_count", "autosave_count", Source::WholeNumber, "自动保存数"},
    {"backup_interval", "backup_interval", Source::WholeNumber, "间隔 (分钟)"},
    {"backup_retain", "backup_retain", Source::WholeNumber, "保留数量"},
    {"enable_auto_backup", "enable_auto_backup", Source::Boolean, ""},
    {"monitor_host", "monitor_host", Source::Text, ""},
    {"api_token", "api_token", Source::Text, ""},
    {"save_game_path", "save_path", Source::Text, ""},
    {"schedule_enabled", "schedule_enabled", Source::Boolean, ""},
    {"use_unified_schedule", "use_unified_schedule", Source::Boolean, ""},
    {"unified_start_time", "unified_start", Source::UnifiedStart, ""},
    {"unified_end_time", "unified_end", Source::UnifiedEnd, ""},
    {"saved_autosaves", "saved_autosaves", Source::WholeNumber, "保留存档数"},
    {"custom_startup_params", "custom_params", Source::Text, ""},
};

}  // namespace

bool save_settings(ConfigStore& config, const FormVars& vars, const FormVars& day_vars, View& view,
                   ActivityLog& log, const SettingsSaveSteps& steps) {
    try {
        // 1. Both unified times, whether or not the timetable uses them.
        const std::string unified_start = vars.text("unified_start");
        const std::string unified_end = vars.text("unified_end");
        if (!validate_time_format(unified_start) || !validate_time_format(unified_end)) {
            view.show_message(MessageKind::Error, "格式错误", "时间请使用 HH:MM 格式");
            return false;
        }

        // 2. Read every field first, so that a field without a number changes nothing.
        Json values = Json::object();
        for (const Field& field : FIELDS) {
            switch (field.source) {
                case Source::Text:
                    values[field.config_key] = vars.text(field.form_key);
                    break;
                case Source::Boolean:
                    values[field.config_key] = vars.boolean(field.form_key);
                    break;
                case Source::UnifiedStart:
                    values[field.config_key] = unified_start;
                    break;
                case Source::UnifiedEnd:
                    values[field.config_key] = unified_end;
                    break;
                case Source::WholeNumber: {
                    const auto number = vars.whole_number(field.form_key);
                    if (!number) {
                        view.show_message(MessageKind::Error, "格式错误",
                                          std::string("“") + field.label + "”请填写数字");
                        return false;
                    }
                    values[field.config_key] = *number;
                    break;
                }
            }
        }
        const bool unified = values["use_unified_schedule"].get<bool>();
        bool day_enabled[7];
        for (int i = 0; i < 7; ++i) {
            day_enabled[i] = day_vars.boolean(WEEKDAY_KEYS[i]);
        }

        // 2.–3. The keys in one step, then the per-day records.
        config.modify([&](Json& settings) {
            for (auto& [key, value] : values.items()) {
                settings[key] = value;
            }
            auto& days = settings["custom_schedule_days"];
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

        // 4.–8.
        config.save_config();
        for (const auto* step : {&steps.set_auto_start, &steps.copy_timetable_settings,
                                 &steps.update_schedules, &steps.sync_game_ini}) {
            if (*step) {
                (*step)();
            }
        }
        // 9.
        view.show_message(MessageKind::Info, "成功", "设置已保存并同步！");
        return true;
    } catch (const std::exception& e) {
        log.log_message(std::string("❌ 保存设置失败: ") + e.what());
        return false;
    }
}

}  // namespace vq
