#pragma once
// A whole program (controller and main window) for the interface tests, on the real Qt event
// loop, in a fresh program folder.

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/velquarry_server_controller.h"
#include "support/test_support.h"
#include "ui/main_window.h"
#include "ui/qt_dispatcher.h"
#include "ui/style/appearance.h"

namespace vq::ui {

struct Program {
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    // Posted work goes to an object that dies with the program, so that nothing left in the
    // queue runs after the controller is gone.
    QObject post_target;
    QtDispatcher dispatcher{&post_target};
    SystemClock clock;
    ThemeEngine theme;
    MainWindow* window = nullptr;
    std::unique_ptr<MainWindow> owned_window;
    std::unique_ptr<VelquarryServerController> controller;

    // `prepare` may put files into the program folder before the program starts.
    explicit Program(const std::string& config_json = {},
                     const std::function<void(const std::filesystem::path&)>& prepare = {}) {
        if (!config_json.empty()) {
            test::write_bytes(dir / "server_config.json", config_json);
        }
        if (prepare) {
            prepare(dir.path());
        }
        theme.set_toolkit_applier(apply_appearance);
        ControllerEnvironment environment{dispatcher, clock, theme, Timings{}, dir.path(), dir / "resources"};
        environment.server_names = test::unused_server_names();
        owned_window = std::make_unique<MainWindow>(theme);
        window = owned_window.get();
        controller = std::make_unique<VelquarryServerController>(environment, *window);
        window->attach(*controller);
        controller->start();
        window->show_window();
    }
    // The window's fields are bound to the controller's form variables: the window goes first.
    ~Program() { owned_window.reset(); }
};

// Answers the modal windows the program opens while a test drives it: message boxes are recorded
// and closed; the next other dialog goes to `on_dialog`, which must close it.
class ModalWindows : public QObject {
public:
    ModalWindows() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start();
    }

    std::vector<std::pair<QString, QString>> boxes;  // (title, text) in the order shown
    std::function<void(QDialog*)> on_dialog;
    bool answer_yes = false;  // questions get "是" instead of being closed (a "no")

private:
    void answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.emplace_back(box->windowTitle(), box->text());
            box->done(answer_yes && box->button(QMessageBox::Yes) != nullptr ? QMessageBox::Yes
                                                                             : QMessageBox::Ok);
        } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && on_dialog) {
            // On a timer of its own: the handler may open further boxes, which this timer
            // (not re-entered while its slot runs) must answer.
            QTimer::singleShot(0, dialog,
                               [dialog, handler = std::exchange(on_dialog, nullptr)] { handler(dialog); });
        }
    }

    QTimer timer_;
};

}  // namespace vq::ui
