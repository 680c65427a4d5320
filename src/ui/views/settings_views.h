#pragma once
// The three settings views: server configuration, automation and backups. Their fields are bound
// to the form variables, so edits survive view switches and rebuilds until "保存" stores them.

#include <functional>

#include "ui/views/notify_card.h"

class QVBoxLayout;

namespace vq {
class BackupLocations;
class BackupRecords;
class FormVars;
class Timetable;
}  // namespace vq

namespace vq::ui {

struct WidgetRegistry;

// What every settings view works on: the form variables its fields are bound to (the weekdays'
// switches apart) and what its save button does.
struct SettingsForm {
    FormVars& vars;
    FormVars& day_vars;
    std::function<void()> save;
};

void build_config_view(QVBoxLayout* view_layout, const SettingsForm& form);
// `send_test_notification` is what "发送测试通知" calls (the test button is disabled without one).
void build_automation_view(QVBoxLayout* view_layout, const SettingsForm& form, Timetable& timetable,
                           TestNotificationSender send_test_notification);
void build_backup_view(QVBoxLayout* view_layout, const SettingsForm& form, BackupLocations& locations,
                       BackupRecords& records, WidgetRegistry& registry);

}  // namespace vq::ui
