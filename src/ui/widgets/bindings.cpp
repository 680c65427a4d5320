#include "ui/widgets/bindings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QVariant>

#include "config/form_vars.h"

namespace vq::ui {
namespace {

// Registers `on_change` for `key` and removes it when `widget` goes.
template <class Widget, class Apply>
void follow_variable(Widget* widget, FormVars& vars, const std::string& key, Apply apply) {
    const size_t id = vars.add_listener([widget, key, apply](const std::string& changed) {
        if (changed == key) {
            apply(widget);
        }
    });
    QObject::connect(widget, &QObject::destroyed, [&vars, id] { vars.remove_listener(id); });
}

}  // namespace

void bind_line_edit(QLineEdit* edit, FormVars& vars, const std::string& key) {
    edit->setText(QString::fromStdString(vars.text(key)));
    QObject::connect(edit, &QLineEdit::textEdited,
                     [&vars, key](const QString& text) { vars.set_text(key, text.toStdString()); });
    follow_variable(edit, vars, key, [&vars, key](QLineEdit* e) {
        const QString value = QString::fromStdString(vars.text(key));
        if (e->text() != value) {
            e->setText(value);
        }
    });
}

void bind_check(QAbstractButton* button, FormVars& vars, const std::string& key) {
    button->setCheckable(true);
    button->setChecked(vars.boolean(key));
    QObject::connect(button, &QAbstractButton::toggled, [&vars, key](bool on) {
        if (vars.boolean(key) != on) {
            vars.set_boolean(key, on);
        }
    });
    follow_variable(button, vars, key, [&vars, key](QAbstractButton* b) {
        const bool on = vars.boolean(key);
        if (b->isChecked() != on) {
            b->setChecked(on);
        }
    });
}

void show_choice(QComboBox* combo, const QString& value) {
    int index = combo->findText(value, Qt::MatchExactly);
    if (index < 0) {
        combo->addItem(value);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

void bind_combo(QComboBox* combo, FormVars& vars, const std::string& key) {
    show_choice(combo, QString::fromStdString(vars.text(key)));
    QObject::connect(combo, &QComboBox::currentTextChanged, [&vars, key](const QString& text) {
        if (vars.text(key) != text.toStdString()) {
            vars.set_text(key, text.toStdString());
        }
    });
    follow_variable(combo, vars, key, [&vars, key](QComboBox* c) {
        const QString value = QString::fromStdString(vars.text(key));
        if (c->currentText() != value) {
            show_choice(c, value);
        }
    });
}

namespace {

// Selects the entry holding `value`, adding one (captioned with the value) when the list lacks it.
void show_choice_data(QComboBox* combo, const QString& value) {
    int index = combo->findData(value);
    if (index < 0) {
        combo->addItem(value, value);
        index = combo->count() - 1;
    }
    combo->setCurrentIndex(index);
}

}  // namespace

void bind_combo_data(QComboBox* combo, FormVars& vars, const std::string& key) {
    show_choice_data(combo, QString::fromStdString(vars.text(key)));
    QObject::connect(combo, &QComboBox::currentIndexChanged, [combo, &vars, key](int index) {
        const std::string value = combo->itemData(index).toString().toStdString();
        if (index >= 0 && vars.text(key) != value) {
            vars.set_text(key, value);
        }
    });
    follow_variable(combo, vars, key, [&vars, key](QComboBox* c) {
        const QString value = QString::fromStdString(vars.text(key));
        if (c->currentData().toString() != value) {
            show_choice_data(c, value);
        }
    });
}

}  // namespace vq::ui
