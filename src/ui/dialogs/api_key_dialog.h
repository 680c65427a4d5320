#pragma once
// "Web API 密钥": the key just made, shown this once, with a button that copies it. The dialog is
// window-modal and returns at once; the key leaves the dialog's field when it closes.

class QString;
class QWidget;

namespace vq::ui {

void show_api_key_dialog(QWidget* parent, const QString& key);

}  // namespace vq::ui
