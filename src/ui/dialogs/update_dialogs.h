#pragma once
// The self-update's dialogs: new version (with its change log and "立即更新"), up to date, and
// the history of change logs. Each is application-modal, not resizable, centred on the screen,
// and deletes itself when closed; opening one returns at once.

class QString;
class QWidget;

namespace vq {
struct UpdateDialog;
}

namespace vq::ui {

void open_update_dialog(QWidget* parent, const UpdateDialog& dialog);
void open_history_dialog(QWidget* parent, const QString& text);

}  // namespace vq::ui
