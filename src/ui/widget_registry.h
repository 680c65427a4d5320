#pragma once
// The widgets that other parts of the program change after a build: labels by key, action
// buttons by key, the log box. Each build registers its widgets anew; QPointer turns a widget of
// a torn-down build into null instead of a dangling pointer.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <map>
#include <string>

#include "core/view.h"

namespace vq::ui {

struct WidgetRegistry {
    std::map<LabelKey, QPointer<QLabel>> labels;
    std::map<ButtonKey, QPointer<QPushButton>> action_buttons;  // never cleared, re-registered
    QPointer<QPlainTextEdit> log_textbox;
    QPointer<QPlainTextEdit> backup_listbox;  // the backup view's location list
    QPointer<QTreeWidget> backup_records;     // the backup view's list of backups

    // Labels and the log box belong to one build; action buttons are re-registered by key.
    void clear_build() {
        labels.clear();
        log_textbox.clear();
        backup_listbox.clear();
        backup_records.clear();
    }
};

}  // namespace vq::ui
