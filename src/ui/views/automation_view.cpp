// The automation view: crash restart and start-up switches, and the weekly timetable.

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "automation/local_time.h"
#include "automation/timetable.h"
#include "config/form_vars.h"
#include "ui/dialogs/advanced_schedule_dialog.h"
#include "ui/style/appearance.h"
#include "ui/views/settings_views.h"
#include "ui/widgets/bindings.h"
#include "ui/widgets/card.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

// A unified time's caption and field, appended to the row of times.
void add_time_field(QHBoxLayout* times_row, QWidget* parent, FormVars& vars, Setting setting) {
    const SettingSpec& time = spec(setting);
    auto* label = new QLabel(qs(time.caption) + QStringLiteral(":"), parent);
    set_text_size(label, 11);
    times_row->addWidget(label);
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(qs(time.form_key) + QStringLiteral("_entry"));
    entry->setFixedSize(80, 30);
    bind_line_edit(entry, vars, std::string(time.form_key));
    times_row->addWidget(entry);
}

void build_switches_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🤖 自动化开关"), 6);
    for (const Setting setting : {Setting::AutoRestart, Setting::AutoStart, Setting::AutoStartServer}) {
        column->addWidget(make_setting_check(body, vars, setting), 0, Qt::AlignLeft);
    }
}

void build_timetable_card(QVBoxLayout* view_layout, const SettingsForm& form, Timetable& timetable) {
    FormVars& vars = form.vars;
    auto [body, column] =
        make_card_with<QVBoxLayout>(view_layout, QStringLiteral("⏱️ 定时开关机"), 6);
    for (const Setting setting : {Setting::ScheduleEnabled, Setting::UseUnifiedSchedule}) {
        column->addWidget(make_setting_check(body, vars, setting), 0, Qt::AlignLeft);
    }

    auto* times = transparent_frame(body);
    auto* times_row = new QHBoxLayout(times);
    times_row->setContentsMargins(0, 2, 0, 2);
    times_row->setSpacing(5);
    add_time_field(times_row, times, vars, Setting::UnifiedStartTime);
    times_row->addSpacing(15);
    add_time_field(times_row, times, vars, Setting::UnifiedEndTime);
    times_row->addStretch(1);
    column->addWidget(times);

    // Monday to Thursday in the first row, Friday to Sunday in the second.
    auto* days = transparent_frame(body);
    auto* grid = new QGridLayout(days);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(4);
    for (int weekday = 0; weekday < 7; ++weekday) {
        auto* check = new QCheckBox(qs(chinese_weekday_name(weekday)), days);
        check->setObjectName(QString::fromUtf8(WEEKDAY_KEYS[weekday]) + QStringLiteral("_check"));
        bind_check(check, form.day_vars, WEEKDAY_KEYS[weekday]);
        grid->addWidget(check, weekday / 4, weekday % 4, Qt::AlignLeft);
    }
    grid->setColumnStretch(4, 1);
    column->addWidget(days);

    auto* advanced = new QPushButton(QStringLiteral("高级设置 (每日独立时间)"), body);
    advanced->setObjectName("advanced_schedule_button");
    set_style_role(advanced, role::OUTLINE_BUTTON);
    advanced->setFixedHeight(30);
    advanced->setStyleSheet(QStringLiteral("text-align: left;"));
    QObject::connect(advanced, &QPushButton::clicked, [advanced, &timetable] {
        open_advanced_schedule_settings(advanced->window(), timetable);
    });
    column->addSpacing(8);
    column->addWidget(advanced, 0, Qt::AlignLeft);
}

}  // namespace

void build_automation_view(QVBoxLayout* view_layout, const SettingsForm& form, Timetable& timetable) {
    build_switches_card(view_layout, form.vars);
    build_timetable_card(view_layout, form, timetable);
    add_save_button(view_layout, QStringLiteral("💾 保存自动化设置"), form.save);
}

}  // namespace vq::ui
