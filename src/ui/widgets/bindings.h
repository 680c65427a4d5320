#pragma once
// Two-way binding of input widgets to form variables: an edit updates the variable at once, and
// a value the program sets (a chosen folder, a reset after removal) shows in the widget.

#include <string>

class QAbstractButton;
class QString;
class QComboBox;
class QLineEdit;

namespace vq {
class FormVars;
}

namespace vq::ui {

void bind_line_edit(QLineEdit* edit, FormVars& vars, const std::string& key);
void bind_check(QAbstractButton* button, FormVars& vars, const std::string& key);
void bind_combo(QComboBox* combo, FormVars& vars, const std::string& key);
// A choice box whose entries show captions and hold the values in their item data: the variable
// holds the chosen entry's data.
void bind_combo_data(QComboBox* combo, FormVars& vars, const std::string& key);

// Selects `value` in a read-only choice box, adding it as an entry when the list lacks it (a
// hand-edited setting), so that the box shows what is stored rather than its first entry.
void show_choice(QComboBox* combo, const QString& value);

}  // namespace vq::ui
