#include "ui/test_dialog_answerer.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <cstdio>

#include "platform/paths.h"

namespace vq::ui {

std::unique_ptr<TestDialogAnswerer> TestDialogAnswerer::from_environment() {
    if (platform::environment_variable("VELQUARRY_TEST_ANSWER_DIALOGS").value_or("") != "1") {
        return nullptr;
    }
    return std::unique_ptr<TestDialogAnswerer>(new TestDialogAnswerer());
}

TestDialogAnswerer::TestDialogAnswerer() {
    timer_.setInterval(100);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
    timer_.start();
}

void TestDialogAnswerer::answer() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
        return;
    }
    auto* box = qobject_cast<QMessageBox*>(modal);
    const QString text = box != nullptr ? box->text() : QString();
    std::printf("dialog: %s|%s\n", modal->windowTitle().toUtf8().constData(), text.toUtf8().constData());
    std::fflush(stdout);
    if (box != nullptr) {
        box->done(box->button(QMessageBox::Yes) != nullptr ? QMessageBox::Yes : QMessageBox::Ok);
    } else if (auto* update = modal->findChild<QPushButton*>("start_update_button")) {
        update->click();  // what the user's click does: the dialog closes, the update starts
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->close();
    }
}

}  // namespace vq::ui
