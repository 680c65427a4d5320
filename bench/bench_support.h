#pragma once
// What the benchmarks that run the whole program on Linux share: a fresh program folder, the
// program itself on the offscreen platform, and its resident memory.

#include <stdlib.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/velquarry_server_controller.h"
#include "process_memory.h"
#include "ui/main_window.h"
#include "ui/qt_dispatcher.h"
#include "ui/style/appearance.h"

namespace vq::bench {

// This process's resident memory in KiB, -1 when it cannot be read.
inline long resident_kb() {
    return resident_kb_of("self");
}

// The event loop's longest stall: the largest gap between two ticks of a 1 ms timer while it
// measures. Interface thread.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (measuring_) {
                longest_ns_ = std::max(longest_ns_, now - last_tick_ns_);
            }
            last_tick_ns_ = now;
        });
        clock_.start();
    }
    // Counts gaps from now on (ticking from the first call).
    void measure() {
        if (!measuring_) {
            last_tick_ns_ = clock_.nsecsElapsed();
            measuring_ = true;
        }
        if (!timer_.isActive()) {
            timer_.start();
        }
    }
    // Gaps are no longer counted; the timer keeps ticking.
    void pause() { measuring_ = false; }
    void stop() {
        measuring_ = false;
        timer_.stop();
    }
    double longest_ms() const { return static_cast<double>(longest_ns_) / 1e6; }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    bool measuring_ = false;
    qint64 last_tick_ns_ = 0;
    qint64 longest_ns_ = 0;
};

// A new empty folder under the system's temporary folder, named "<prefix>-XXXXXX".
inline std::filesystem::path make_program_folder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return pattern;
}

// Before the QApplication: the offscreen platform (unless one is chosen) and a fresh program
// folder "<prefix>-XXXXXX", which also holds the login entry (XDG_CONFIG_HOME).
inline std::filesystem::path prepare_offscreen_program(const std::string& prefix) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const std::filesystem::path folder = make_program_folder(prefix);
    qputenv("XDG_CONFIG_HOME", (folder / "xdg").string().c_str());
    return folder;
}

// The whole program (controller and main window) in `folder`, its window shown. Needs the
// QApplication.
struct Program {
    explicit Program(const std::filesystem::path& folder) {
        theme.set_toolkit_applier(ui::apply_appearance);
        owned_window = std::make_unique<ui::MainWindow>(theme);
        window = owned_window.get();
        controller = std::make_unique<VelquarryServerController>(
            ControllerEnvironment{dispatcher, clock, theme, Timings{}, folder, folder / "resources"},
            *window);
        window->attach(*controller);
        controller->start();
        window->show_window();
    }
    // The window's fields are bound to the controller's form variables: the window goes first.
    ~Program() { owned_window.reset(); }

    QObject post_target;
    ui::QtDispatcher dispatcher{&post_target};
    SystemClock clock;
    ThemeEngine theme;
    ui::MainWindow* window = nullptr;
    std::unique_ptr<ui::MainWindow> owned_window;
    std::unique_ptr<VelquarryServerController> controller;
};

}  // namespace vq::bench
