#include "ui/widgets/view_parts.h"

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/style/appearance.h"
#include "ui/style/colors.h"
#include "ui/widget_registry.h"

namespace vq::ui {
namespace {

// The style role a label had before a muted tone turned it into a caption.
constexpr const char* ROLE_BEFORE_MUTED = "role_before_muted";

// Gives a label its style sheet and style role, re-polishing it only when either changed: the
// status refresh gives most labels the same tone every second, and each re-polish dropped the
// label's text layout and laid its card out again.
void restyle_label(QLabel* label, const QString& sheet, const QVariant& role) {
    const bool role_changed = label->property("vq") != role;
    if (role_changed) {
        label->setProperty("vq", role);
    }
    if (label->styleSheet() != sheet) {
        label->setStyleSheet(sheet);  // re-polishes, with the role as it is now
    } else if (role_changed) {
        // A role changed under an unchanged style sheet is only seen after a new polish.
        label->style()->unpolish(label);
        label->style()->polish(label);
    }
}

}  // namespace

QFrame* transparent_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    set_style_role(frame, role::TRANSPARENT);
    return frame;
}

QGridLayout* make_card_grid(QWidget* card_body) {
    auto* grid = new QGridLayout(card_body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(0);
    return grid;
}

QLabel* caption(const QString& text, int size, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    set_style_role(label, role::CAPTION);
    set_text_size(label, size);
    return label;
}

QPushButton* small_accent_button(const QString& text, int width, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(width, 28);
    set_text_size(button, 10);
    return button;
}

QPushButton* add_save_button(QVBoxLayout* view_layout, const QString& text, std::function<void()> on_click) {
    view_layout->addSpacing(10);
    auto* button = new QPushButton(text);
    button->setFixedHeight(44);
    button->setMinimumWidth(220);
    set_text_size(button, 14, TextWeight::Bold);
    QObject::connect(button, &QPushButton::clicked, std::move(on_click));
    view_layout->addSpacing(10);
    view_layout->addWidget(button, 0, Qt::AlignHCenter);
    view_layout->addSpacing(10);
    return button;
}

QLabel* registered_label(WidgetRegistry& registry, LabelKey key, const QString& text,
                         const QString& base_style, const std::string& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(qs(label_key_name(key)) + "_label");
    label->setProperty("base_style", base_style);
    if (color.empty()) {
        label->setStyleSheet(base_style);
    } else {
        set_label_color(label, color);  // the base style and the colour in one style sheet
    }
    registry.labels[key] = label;
    return label;
}

void set_label_color(QLabel* label, const std::string& color) {
    if (color.empty()) {
        return;
    }
    const QString base_style = label->property("base_style").toString();
    if (is_caption_gray(color)) {
        // Kept for a later Normal tone, which gives the label back the role its view gave it.
        if (!label->property(ROLE_BEFORE_MUTED).isValid()) {
            label->setProperty(ROLE_BEFORE_MUTED, label->property("vq").toString());
        }
        restyle_label(label, base_style, QString::fromLatin1(role::CAPTION));
    } else {
        // The label's own colour wins over the caption role's, should it have one.
        restyle_label(label, QStringLiteral("%1 color: %2;").arg(base_style, qs(css_color(color))),
                      label->property("vq"));
    }
}

void set_label_tone(QLabel* label, Tone tone, const ThemeEngine& theme) {
    if (tone != Tone::Normal) {
        set_label_color(label, tone_color(tone, theme));
        return;
    }
    QVariant role = label->property("vq");
    const QVariant role_before = label->property(ROLE_BEFORE_MUTED);
    if (role_before.isValid()) {
        role = role_before;
        label->setProperty(ROLE_BEFORE_MUTED, QVariant());
    }
    restyle_label(label, label->property("base_style").toString(), role);
}

QVBoxLayout* set_up_dialog(QDialog& dialog, const char* object_name, const QString& title, int width,
                           int height) {
    dialog.setObjectName(object_name);
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.resize(width, height);
    return new QVBoxLayout(&dialog);
}

QWidget* save_cancel_row(QDialog* dialog, std::function<void()> on_save) {
    auto* row = transparent_frame(dialog);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    auto* save = new QPushButton(QStringLiteral("保存"), row);
    save->setObjectName("dialog_save");
    save->setFixedHeight(32);
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), row);
    cancel->setObjectName("dialog_cancel");
    set_style_role(cancel, role::OUTLINE_BUTTON);
    cancel->setFixedHeight(32);
    QObject::connect(save, &QPushButton::clicked, dialog, [dialog, on_save = std::move(on_save)] {
        on_save();
        dialog->accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(save);
    layout->addStretch(1);
    layout->addWidget(cancel);
    return row;
}

}  // namespace vq::ui
