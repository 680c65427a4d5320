#include "ui/widgets/card.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "config/form_vars.h"
#include "ui/style/appearance.h"
#include "ui/widgets/bindings.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {

QWidget* make_card(QVBoxLayout* view_layout, const QString& title) {
    auto* card = new QFrame;
    set_style_role(card, role::CARD);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!title.isEmpty()) {
        auto* heading = new QLabel(title, card);
        set_text_size(heading, 14, TextWeight::Bold);
        heading->setContentsMargins(16, 12, 16, 8);
        layout->addWidget(heading);
        auto* separator = new QFrame(card);
        set_style_role(separator, role::SEPARATOR);
        separator->setFixedHeight(1);
        auto* separator_row = new QHBoxLayout;
        separator_row->setContentsMargins(16, 0, 16, 0);
        separator_row->addWidget(separator);
        layout->addLayout(separator_row);
    }
    auto* body = new QFrame(card);
    set_style_role(body, role::TRANSPARENT);
    body->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(body, 1);
    view_layout->addWidget(card);
    return body;
}

std::optional<std::string> spin_step(const std::string& text, int delta, long long lower, long long upper) {
    long long value = 0;
    if (!text.empty()) {
        const auto parsed = parse_whole_number(text);
        if (!parsed) {
            return std::nullopt;
        }
        value = *parsed;
    }
    value = delta > 0 ? std::min(value + delta, upper) : std::max(value + delta, lower);
    return std::to_string(value);
}

namespace {

QWidget* make_spin_field(QWidget* parent, FormVars& vars, const std::string& key,
                         const FormRowOptions& options) {
    auto* field = new QFrame(parent);
    set_style_role(field, role::TRANSPARENT);
    auto* layout = new QHBoxLayout(field);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* edit = new QLineEdit(field);
    edit->setObjectName(QString::fromStdString(key));
    edit->setFixedHeight(32);
    bind_line_edit(edit, vars, key);
    layout->addWidget(edit, 1);

    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(1);
    buttons->setContentsMargins(0, 0, 0, 0);
    for (const int delta : {+1, -1}) {
        auto* button = new QPushButton(delta > 0 ? QStringLiteral("+") : QStringLiteral("-"), field);
        set_style_role(button, role::STEP_BUTTON);
        button->setFixedSize(28, 15);
        button->setFocusPolicy(Qt::NoFocus);
        QObject::connect(button, &QPushButton::clicked, [&vars, key, delta, options] {
            if (const auto stepped = spin_step(vars.text(key), delta, options.from_, options.to)) {
                vars.set_text(key, *stepped);
            }
        });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    return field;
}

}  // namespace

QWidget* make_form_row(QGridLayout* grid, const QString& label, FormVars& vars, const std::string& key,
                       FormRowKind kind, const FormRowOptions& options, int row, int column) {
    auto* frame = new QFrame;
    set_style_role(frame, role::TRANSPARENT);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(8);
    auto* caption = new QLabel(label, frame);
    caption->setFixedWidth(100);
    caption->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    set_text_size(caption, 12);
    layout->addWidget(caption);

    switch (kind) {
        case FormRowKind::Entry: {
            auto* edit = new QLineEdit(frame);
            edit->setObjectName(QString::fromStdString(key));
            edit->setFixedHeight(32);
            if (options.masked) {
                edit->setEchoMode(QLineEdit::Password);
            }
            bind_line_edit(edit, vars, key);
            layout->addWidget(edit, 1);
            break;
        }
        case FormRowKind::SpinBox:
            layout->addWidget(make_spin_field(frame, vars, key, options), 1);
            break;
        case FormRowKind::Combo: {
            auto* combo = new QComboBox(frame);
            combo->setObjectName(QString::fromStdString(key));
            combo->setFixedHeight(32);
            combo->setEditable(false);
            for (const auto& choice : options.choices) {
                combo->addItem(QString::fromStdString(choice));
            }
            bind_combo(combo, vars, key);
            layout->addWidget(combo, 1);
            break;
        }
        case FormRowKind::LabelOnly:
            layout->addStretch(1);
            break;
    }
    grid->addWidget(frame, row, column);
    grid->setColumnStretch(column, 1);
    return frame;
}

QWidget* make_setting_row(QGridLayout* grid, FormVars& vars, Setting setting, FormRowKind kind,
                          FormRowOptions options, int row, int column) {
    const SettingSpec& row_spec = spec(setting);
    if (kind == FormRowKind::SpinBox) {
        options.from_ = row_spec.lowest;
        options.to = row_spec.highest;
    }
    return make_form_row(grid, qs(row_spec.caption) + QStringLiteral(":"), vars,
                         std::string(row_spec.form_key), kind, options, row, column);
}

QWidget* make_setting_spin(QWidget* parent, FormVars& vars, Setting setting) {
    const SettingSpec& row_spec = spec(setting);
    FormRowOptions options;
    options.from_ = row_spec.lowest;
    options.to = row_spec.highest;
    return make_spin_field(parent, vars, std::string(row_spec.form_key), options);
}

QCheckBox* make_setting_check(QWidget* parent, FormVars& vars, Setting setting) {
    const SettingSpec& row_spec = spec(setting);
    auto* check = new QCheckBox(qs(row_spec.caption), parent);
    check->setObjectName(qs(row_spec.form_key) + QStringLiteral("_check"));
    bind_check(check, vars, std::string(row_spec.form_key));
    return check;
}

}  // namespace vq::ui
