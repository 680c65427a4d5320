// The automation view: crash restart and start-up switches, and the weekly timetable.

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/velquarry_server_controller.h"
#include "automation/local_time.h"
#include "ui/dialogs/advanced_schedule_dialog.h"
#include "ui/style/appearance.h"
#include "ui/views/settings_views.h"
#include "ui/widgets/bindings.h"
#include "ui/widgets/card.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

QCheckBox* bound_check(QWidget* parent, const QString& text, FormVars& vars, const std::string& key) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(QString::fromStdString(key) + "_check");
    bind_check(check, vars, key);
    return check;
}

QLineEdit* time_entry(QWidget* parent, FormVars& vars, const std::string& key) {
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(QString::fromStdString(key) + "_entry");
    entry->setFixedSize(80, 30);
    bind_line_edit(entry, vars, key);
    return entry;
}

void build_switches_card(QVBoxLayout* view_layout, FormVars& vars) {
    auto [body, column] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("🤖 自动化开关"), 6);
    column->addWidget(bound_check(body, QStringLiteral("崩溃自动重启"), vars, "auto_restart"), 0,
                      Qt::AlignLeft);
    column->addWidget(bound_check(body, QStringLiteral("开机自启"), vars, "auto_start"), 0, Qt::AlignLeft);
    column->addWidget(bound_check(body, QStringLiteral("启动时自动开启服务器"), vars, "auto_start_server"), 0,
                      Qt::AlignLeft);
}

void build_timetable_card(QVBoxLayout* view_layout, VelquarryServerController& controller) {
    FormVars& vars = controller.vars();
    auto [body, column] =
        make_card_with<QVBoxLayout>(view_layout, QStringLiteral("⏱️ 定时开关机"), 6);
    column->addWidget(bound_check(body, QStringLiteral("启用定时任务"), vars, "schedule_enabled"), 0,
                      Qt::AlignLeft);
    column->addWidget(bound_check(body, QStringLiteral("使用统一时间段"), vars, "use_unified_schedule"), 0,
                      Qt::AlignLeft);

    auto* times = transparent_frame(body);
    auto* times_row = new QHBoxLayout(times);
    times_row->setContentsMargins(0, 2, 0, 2);
    times_row->setSpacing(5);
    auto* start_label = new QLabel(QStringLiteral("启动:"), times);
    start_label->setStyleSheet(QStringLiteral("font-size: 11px;"));
    times_row->addWidget(start_label);
    times_row->addWidget(time_entry(times, vars, "unified_start"));
    times_row->addSpacing(15);
    auto* end_label = new QLabel(QStringLiteral("关闭:"), times);
    end_label->setStyleSheet(QStringLiteral("font-size: 11px;"));
    times_row->addWidget(end_label);
    times_row->addWidget(time_entry(times, vars, "unified_end"));
    times_row->addStretch(1);
    column->addWidget(times);

    // Monday to Thursday in the first row, Friday to Sunday in the second.
    auto* days = transparent_frame(body);
    auto* grid = new QGridLayout(days);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(4);
    for (int weekday = 0; weekday < 7; ++weekday) {
        auto* check = bound_check(days, qs(chinese_weekday_name(weekday)), controller.day_vars(),
                                  WEEKDAY_KEYS[weekday]);
        grid->addWidget(check, weekday / 4, weekday % 4, Qt::AlignLeft);
    }
    grid->setColumnStretch(4, 1);
    column->addWidget(days);

    auto* advanced = new QPushButton(QStringLiteral("高级设置 (每日独立时间)"), body);
    advanced->setObjectName("advanced_schedule_button");
    set_style_role(advanced, role::OUTLINE_BUTTON);
    advanced->setFixedHeight(30);
    advanced->setStyleSheet(QStringLiteral("text-align: left;"));
    QObject::connect(advanced, &QPushButton::clicked, [advanced, &controller] {
        open_advanced_schedule_settings(advanced->window(), controller.timetable());
    });
    column->addSpacing(8);
    column->addWidget(advanced, 0, Qt::AlignLeft);
}

}  // namespace

void build_automation_view(QVBoxLayout* view_layout, VelquarryServerController& controller) {
    build_switches_card(view_layout, controller.vars());
    build_timetable_card(view_layout, controller);
    add_save_button(view_layout, QStringLiteral("💾 保存自动化设置"),
                    [&controller] { controller.save_settings(); });
}

}  // namespace vq::ui
