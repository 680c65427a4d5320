#pragma once
// "高级定时设置": start and stop times and the on switch for each weekday on its own. Its "保存"
// changes the timetable's records in memory; the file follows with the next settings save.

class QWidget;

namespace vq {
class Timetable;
}

namespace vq::ui {

// Modal over `parent`; returns when the dialog is closed.
void open_advanced_schedule_settings(QWidget* parent, Timetable& timetable);

}  // namespace vq::ui
