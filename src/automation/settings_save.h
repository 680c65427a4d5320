#pragma once
// The save button of the three settings views: checks the fields, stores every field of the
// three views in the configuration in one step, writes the file, and applies the result to the
// login entry, the timetable and the server's Game.ini. Interface thread only.

#include <functional>

#include "config/config_store.h"
#include "config/form_vars.h"
#include "core/activity_log.h"
#include "core/view.h"

namespace vq {

// The operations of other concerns that a save runs after the file is written, in this order.
struct SettingsSaveSteps {
    std::function<void()> set_auto_start;
    std::function<void()> copy_timetable_settings;
    std::function<void()> update_schedules;
    std::function<void()> sync_game_ini;
};

// Returns true when the settings were saved. A time field that is not a time of day, or a
// number field that holds no number or one outside its row's range, stops the save with a
// "格式错误" box before anything has changed. notify_events is written from the events' flags,
// in the events' order. A file that cannot be written gives a "保存失败" box and a log line
// with the reason, puts the stored values back as they were and runs none of the steps.
bool save_settings(ConfigStore& config, const FormVars& vars, const FormVars& day_vars, View& view,
                   ActivityLog& log, const SettingsSaveSteps& steps);

}  // namespace vq
