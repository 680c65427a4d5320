#pragma once
// What the benchmarks that run the whole program on Linux share: a fresh program folder, the
// program itself on the offscreen platform, and its resident memory.

#include <stdlib.h>

#include <QByteArray>
#include <QObject>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/velquarry_server_controller.h"
#include "ui/main_window.h"
#include "ui/qt_dispatcher.h"
#include "ui/style/appearance.h"

namespace vq::bench {

// This process's resident memory in KiB (VmRSS), -1 when it cannot be read.
inline long resident_kb() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return -1;
    }
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) {
            break;
        }
    }
    std::fclose(status);
    return kb;
}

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
        controller = std::make_unique<VelquarryServerController>(
            ControllerEnvironment{dispatcher, clock, theme, Timings{}, folder, folder / "resources"},
            [this](VelquarryServerController& c) {
                auto made = std::make_unique<ui::MainWindow>(c);
                window = made.get();
                return made;
            });
        controller->view().show_window();
    }

    QObject post_target;
    ui::QtDispatcher dispatcher{&post_target};
    SystemClock clock;
    ThemeEngine theme;
    ui::MainWindow* window = nullptr;
    std::unique_ptr<VelquarryServerController> controller;
};

}  // namespace vq::bench
