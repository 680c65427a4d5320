#pragma once
// Small helpers of the settings views: copying a text with a confirmation, choosing a folder.

#include <QString>
#include <string>

class QWidget;

namespace vq {
class FormVars;
}

namespace vq::ui {

// Puts the text on the clipboard and confirms with an information box "已复制" showing it.
void _copy_to_clipboard(QWidget* parent, const QString& text);

// Opens the system's folder chooser; a chosen folder becomes vars[key] (and so the bound
// field's text); cancelling changes nothing.
void _browse_dir(QWidget* parent, FormVars& vars, const std::string& key);

}  // namespace vq::ui
