/*
 * Puts the key it is given into a read-only field of a heap-allocated dialog and returns while
 * that is still open. From then on the dialog looks after itself: its signals handle copying,
 * closing and emptying the field, and Qt deletes it on close.
 */
#include "ui/dialogs/api_key_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vq::ui {

void show_api_key_dialog(QWidget* parent, const QString& key) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("api_key_dialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Web API 密钥"));
    auto* layout = new QVBoxLayout(dialog);
    auto* note = new QLabel(QStringLiteral("密钥只显示这一次，关闭后无法再次查看，请立即复制并妥善保存。\n"
                                           "脚本请求时带上请求头 Authorization: Bearer <密钥>。"),
                            dialog);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* field = new QLineEdit(key, dialog);
    field->setObjectName("api_key_text");
    field->setReadOnly(true);
    field->setMinimumWidth(420);
    // Selected from the start, so the keyboard's copy shortcut works without marking the text
    // first.
    field->selectAll();
    layout->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* copy = new QPushButton(QStringLiteral("复制"), dialog);
    copy->setObjectName("api_key_copy");
    auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
    close->setObjectName("api_key_close");
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(copy, &QPushButton::clicked, dialog, [field, copy] {
        QApplication::clipboard()->setText(field->text());
        copy->setText(QStringLiteral("已复制"));
    });
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    // finished comes whether the dialog is closed by the button, by Escape or by the title bar, so
    // the field is emptied in each case before the dialog is deleted.
    QObject::connect(dialog, &QDialog::finished, field, &QLineEdit::clear);
    // Has to be set before show(); on a visible window a change of modality has no effect until it
    // is shown again.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

}  // namespace vq::ui
