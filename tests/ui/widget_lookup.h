#pragma once
// Finding the widgets of a view and typing into them as a user would, for the interface tests.
// A widget that is not there ends the test at once with its name.

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <QtTest>

namespace vq::ui {

template <typename T>
T* child(QWidget* parent, const char* name) {
    auto* found = parent->findChild<T*>(QString::fromUtf8(name));
    if (found == nullptr) {
        qFatal("no widget named %s", name);
    }
    return found;
}

inline QPushButton* button_with_text(QWidget* parent, const QString& text) {
    for (auto* button : parent->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    qFatal("no button %s", qPrintable(text));
}

// Types into a field as a user would, replacing what it held.
inline void retype(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

}  // namespace vq::ui
