// The automation view: crash restart and start-up switches, the weekly timetable, automatic
// server updates, the restarts of a hung server and the daily one, and the notifications.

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
#include "ui/views/notify_card.h"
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

// A grid of number fields: caption, field and a muted hint per row.
QGridLayout* minute_grid(QVBoxLayout* column, QWidget* body) {
    auto* frame = transparent_frame(body);
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(0, 2, 0, 2);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    grid->setColumnStretch(3, 1);
    column->addWidget(frame);
    return grid;
}

void add_minute_row(QGridLayout* grid, FormVars& vars, Setting setting, const QString& hint) {
    QWidget* parent = grid->parentWidget();
    const int row = grid->rowCount();
    auto* label = new QLabel(qs(spec(setting).caption) + QStringLiteral(":"), parent);
    set_text_size(label, 12);
    grid->addWidget(label, row, 0);
    QWidget* field = make_setting_spin(parent, vars, setting);
    field->setFixedWidth(110);
    grid->addWidget(field, row, 1);
    grid->addWidget(caption(hint, 10, parent), row, 2);
}

void build_server_update_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🔄 服务器自动更新"), 6);
    column->addWidget(make_setting_check(body, vars, Setting::ServerAutoUpdate), 0, Qt::AlignLeft);
    column->addWidget(caption(QStringLiteral("游戏有新版本时自动备份、更新并按原状态启动服务器"), 10, body),
                      0, Qt::AlignLeft);
    QGridLayout* grid = minute_grid(column, body);
    add_minute_row(grid, vars, Setting::ServerUpdateCheckMinutes,
                   QStringLiteral("多久检查一次新版本，至少 10 分钟"));
    add_minute_row(grid, vars, Setting::ServerUpdateMaxWaitMinutes,
                   QStringLiteral("有玩家在线时最多等待多久再更新，0 = 立即"));
}

void build_server_care_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🩺 服务器看护"), 6);
    QGridLayout* grid = minute_grid(column, body);
    add_minute_row(grid, vars, Setting::HangRestartMinutes,
                   QStringLiteral("0 = 关闭；仅在开启“崩溃自动重启”时生效"));

    auto* daily = transparent_frame(body);
    auto* daily_row = new QHBoxLayout(daily);
    daily_row->setContentsMargins(0, 2, 0, 2);
    daily_row->setSpacing(5);
    daily_row->addWidget(make_setting_check(daily, vars, Setting::DailyRestartEnabled));
    daily_row->addSpacing(15);
    add_time_field(daily_row, daily, vars, Setting::DailyRestartTime);
    daily_row->addSpacing(10);
    daily_row->addWidget(caption(QStringLiteral("运行中的服务器在此时保存并重启"), 10, daily));
    daily_row->addStretch(1);
    column->addWidget(daily);
}

}  // namespace

void build_automation_view(QVBoxLayout* view_layout, const SettingsForm& form, Timetable& timetable,
                           TestNotificationSender send_test_notification) {
    build_switches_card(view_layout, form.vars);
    build_timetable_card(view_layout, form, timetable);
    build_server_update_card(view_layout, form.vars);
    build_server_care_card(view_layout, form.vars);
    build_notify_card(view_layout, form.vars, std::move(send_test_notification));
    add_save_button(view_layout, QStringLiteral("💾 保存自动化设置"), form.save);
}

}  // namespace vq::ui
