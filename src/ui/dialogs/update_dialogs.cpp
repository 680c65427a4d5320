/*
 * Builds the update dialogs from the same few parts: new_dialog() makes the window, helpers fill
 * one column with margined content and a row of buttons, and show_centred() sizes, places and
 * shows it. open_update_dialog() covers both results of an update check and can open the history
 * dialog on top of itself. Both entry points return while their dialog is open, so the click
 * handlers hold copies of what they need from the request.
 */
#include "ui/dialogs/update_dialogs.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "core/view.h"
#include "ui/style/appearance.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

// Allocated on the heap because it outlives the call that opens it. WA_DeleteOnClose frees it, so
// no pointer to it may be used after closing.
QDialog* new_dialog(QWidget* parent, const char* name, const QString& title) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(name);
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    return dialog;
}

// Laid out, fixed at its requested size, centred on the screen, shown.
void show_centred(QDialog* dialog) {
    // The content must be complete by now: the size is fixed from the layout's hint, and the
    // dialog would not grow for later additions.
    dialog->adjustSize();
    dialog->setFixedSize(dialog->sizeHint());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize area = screen->size();
        // A 500 x 400 dialog on a 1920 x 1080 screen goes to (710, 340).
        dialog->move((area.width() - dialog->width()) / 2, (area.height() - dialog->height()) / 2);
    }
    dialog->show();
}

QPlainTextEdit* changelog_box(const QString& text, int width, int height, QWidget* parent) {
    auto* box = new QPlainTextEdit(text, parent);
    box->setObjectName("changelog_text");
    box->setReadOnly(true);
    box->setFixedSize(width, height);
    box->setStyleSheet(QStringLiteral("font-family: Consolas, monospace; font-size: 11px;"));
    return box;
}

// A null `style_role` leaves the button without a role, in the default look.
QPushButton* row_button(const QString& text, int width, const char* style_role, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedWidth(width);
    if (style_role != nullptr) {
        set_style_role(button, style_role);
    }
    return button;
}

// `content` placed with margins (left, top, right, bottom) in the dialog's column.
void add_with_margins(QVBoxLayout* column, QWidget* content, int side, int top, int bottom) {
    // Made without a parent; adding it to the column hands it to the dialog, just as adding
    // `content` hands that to the frame.
    auto* frame = transparent_frame(nullptr);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(side, top, side, bottom);
    layout->addWidget(content);
    column->addWidget(frame);
}

}  // namespace

void open_update_dialog(QWidget* parent, const UpdateDialog& request) {
    QDialog* dialog = new_dialog(parent, request.new_version ? "new_version_dialog" : "up_to_date_dialog",
                                 qs(request.title));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* heading = new QLabel(qs(request.heading));
    heading->setTextFormat(Qt::PlainText);  // it names the update server's version
    heading->setObjectName("update_heading");
    heading->setAlignment(Qt::AlignCenter);
    set_text_size(heading, 13, request.new_version ? TextWeight::Bold : TextWeight::Normal);
    if (request.new_version) {
        add_with_margins(column, heading, 20, 16, 8);
        // With 16 pixels on each side, the 450 wide box takes 482 of the column's width.
        add_with_margins(column, changelog_box(qs(request.changelog), 450, 250, nullptr), 16, 0, 8);
    } else {
        add_with_margins(column, heading, 20, 20, 12);
    }

    auto* row = transparent_frame(dialog);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 8, 0, 16);
    buttons->setSpacing(12);
    buttons->addStretch(1);
    // An empty start_update means there is nothing to start, so the button is left out.
    if (request.start_update) {
        auto* update = row_button(QStringLiteral("立即更新"), 100, nullptr, row);
        update->setObjectName("start_update_button");
        // `start` is a copy, as the request may be gone by the time of the click. The dialog
        // closes first; its deletion is deferred to the event loop, so the handler can still
        // finish.
        QObject::connect(update, &QPushButton::clicked, dialog, [dialog, start = request.start_update] {
            dialog->close();
            start();
        });
        buttons->addWidget(update);
    }
    auto* history = row_button(QStringLiteral("📋 历史更新日志"), 120, role::OUTLINE_BUTTON, row);
    history->setObjectName("history_button");
    // The history gets this dialog as its parent, so it opens above it and this one stays open
    // underneath.
    QObject::connect(history, &QPushButton::clicked, dialog,
                     [dialog, text = qs(request.history_text)] { open_history_dialog(dialog, text); });
    buttons->addWidget(history);
    auto* close = row_button(QStringLiteral("关闭"), 80, role::OUTLINE_BUTTON, row);
    close->setObjectName("close_button");
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    buttons->addWidget(close);
    buttons->addStretch(1);
    column->addWidget(row);
    show_centred(dialog);
}

void open_history_dialog(QWidget* parent, const QString& text) {
    QDialog* dialog = new_dialog(parent, "history_dialog", QStringLiteral("历史更新日志"));
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    add_with_margins(column, changelog_box(text, 500, 400, nullptr), 16, 16, 12);
    auto* row = transparent_frame(dialog);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 0, 0, 16);
    auto* close = row_button(QStringLiteral("关闭"), 80, role::OUTLINE_BUTTON, row);
    close->setObjectName("close_button");
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    // Equal stretches on both sides keep the single button in the middle.
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addStretch(1);
    column->addWidget(row);
    show_centred(dialog);
}

}  // namespace vq::ui
