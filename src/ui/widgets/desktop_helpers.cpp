#include "ui/widgets/desktop_helpers.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include "config/form_vars.h"

namespace vq::ui {

void _copy_to_clipboard(QWidget* parent, const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    QMessageBox box(QMessageBox::Information, QStringLiteral("已复制"), text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void _browse_dir(QWidget* parent, FormVars& vars, const std::string& key) {
    const QString folder = QFileDialog::getExistingDirectory(parent);
    if (!folder.isEmpty()) {
        vars.set_text(key, QDir::toNativeSeparators(folder).toStdString());
    }
}

}  // namespace vq::ui
