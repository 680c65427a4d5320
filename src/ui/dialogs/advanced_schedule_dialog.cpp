/*
 * Shows a row with a check box and two time fields for each ScheduleDayForm the timetable
 * supplies, and writes the edited rows back through save_advanced_schedule(). The forms are a
 * local copy, so a dialog closed without saving leaves the timetable as it was. Rows and forms are
 * matched by position alone.
 */
#include "ui/dialogs/advanced_schedule_dialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "automation/timetable.h"
#include "ui/style/appearance.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

// The widgets of one day, kept so that the save step can read them. Their frame owns them, so the
// pointers hold only while the dialog lives.
struct DayRow {
    QCheckBox* enabled;
    QLineEdit* start;
    QLineEdit* end;
};

QLineEdit* time_entry(QWidget* parent, const std::string& name, const std::string& text) {
    auto* entry = new QLineEdit(qs(text), parent);
    entry->setObjectName(qs(name));
    entry->setFixedWidth(60);
    return entry;
}

DayRow add_day_row(QVBoxLayout* rows, QWidget* parent, const ScheduleDayForm& day) {
    auto* frame = new QFrame(parent);
    set_style_role(frame, role::CARD);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    auto* check = new QCheckBox(qs(day.label), frame);
    check->setObjectName(qs("day_check_" + day.weekday));
    check->setStyleSheet(QStringLiteral("font-weight: bold;"));
    check->setChecked(day.enabled);
    check->setMinimumWidth(70);
    row->addWidget(check);
    row->addSpacing(10);
    row->addWidget(new QLabel(QStringLiteral("起:"), frame));
    auto* start = time_entry(frame, "day_start_" + day.weekday, day.start);
    row->addWidget(start);
    row->addSpacing(10);
    row->addWidget(new QLabel(QStringLiteral("止:"), frame));
    auto* end = time_entry(frame, "day_end_" + day.weekday, day.end);
    row->addWidget(end);
    row->addStretch(1);
    rows->addWidget(frame);
    return {check, start, end};
}

}  // namespace

void open_advanced_schedule_settings(QWidget* parent, Timetable& timetable) {
    QDialog dialog(parent);
    QVBoxLayout* layout =
        set_up_dialog(dialog, "advanced_schedule_dialog", QStringLiteral("高级定时设置"), 580, 480);

    auto* scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Made without a parent; setWidget() below gives it to the scroll area, which then owns it.
    auto* body = new QWidget;
    auto* rows = new QVBoxLayout(body);
    rows->setSpacing(6);
    std::vector<ScheduleDayForm> days = timetable.advanced_schedule_form();
    std::vector<DayRow> widgets;
    for (const auto& day : days) {
        widgets.push_back(add_day_row(rows, body, day));
    }
    rows->addStretch(1);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    layout->addWidget(save_cancel_row(&dialog, [&] {
        // Both vectors were filled in the same order and keep their length, so widgets[i] shows
        // days[i]. Label and weekday stay as they came; the times go over as typed.
        for (size_t i = 0; i < days.size(); ++i) {
            days[i].enabled = widgets[i].enabled->isChecked();
            days[i].start = widgets[i].start->text().toStdString();
            days[i].end = widgets[i].end->text().toStdString();
        }
        timetable.save_advanced_schedule(days);
    }));
    // Blocks until the dialog closes, so the locals that the save callback holds by reference
    // outlive it.
    dialog.exec();
}

}  // namespace vq::ui
