// Renders each view of the main window, in each layout and appearance, into
// <out>/<layout>-<appearance>-<view>.png. The program runs in a fresh temporary folder with a
// few example settings, so nothing of the developer's own set-up shows.
//
//   render_views <out-folder> [resource-folder]

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>

#include "app/clock.h"
#include "app/velquarry_server_controller.h"
#include "ui/main_window.h"
#include "ui/qt_dispatcher.h"
#include "ui/style/appearance.h"

namespace {

constexpr const char* EXAMPLE_SETTINGS = R"({
  "install_path": "D:/Servers/Velquarry",
  "max_players": 8,
  "schedule_enabled": true,
  "backup_locations": [
    {"type": "local", "path": "D:/Backups/Velquarry", "enabled": true},
    {"type": "network", "path": "//nas/backups", "enabled": false}
  ]
})";

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: render_views <out-folder> [resource-folder]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir program_dir;
    if (!program_dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::filesystem::path folder = program_dir.path().toStdString();
    std::ofstream(folder / "server_config.json") << EXAMPLE_SETTINGS;
    // The login entry of this throwaway program goes to the temporary folder too.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder / "xdg").string()));
    const std::filesystem::path resources = argc > 2 ? std::filesystem::path(argv[2]) : folder / "resources";

    vq::ThemeEngine theme;
    theme.set_toolkit_applier(vq::ui::apply_appearance);
    vq::ui::QtDispatcher dispatcher(&application);
    vq::SystemClock clock;
    vq::ui::MainWindow* window = nullptr;
    vq::VelquarryServerController controller(
        vq::ControllerEnvironment{dispatcher, clock, theme, vq::Timings{}, folder, resources},
        [&window](vq::VelquarryServerController& c) {
            auto made = std::make_unique<vq::ui::MainWindow>(c);
            window = made.get();
            return made;
        });
    window->resize(1400, 900);
    window->show();
    controller.log_message("🚀 示例日志：服务器管理器已启动");

    int written = 0;
    // Appearance first: the layout switch rebuilds the window, so its selectors show both.
    for (const char* appearance : {"Dark", "Light"}) {
        controller._switch_appearance(appearance);
        for (const auto& layout_record : vq::LAYOUTS) {
            const std::string layout_key(layout_record.key);
            const QString layout = QString::fromStdString(layout_key);
            controller._switch_layout(layout_key);
            for (const auto& view : vq::ui::VIEWS) {
                window->switch_view(view.key);
                settle();
                const QString file = QStringLiteral("%1/%2-%3-%4.png").arg(out, layout, appearance, view.key);
                if (!window->grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                ++written;
            }
        }
    }
    std::printf("%d views rendered into %s\n", written, qPrintable(out));
    std::fflush(stdout);
    std::_Exit(0);  // like the program: no teardown of running workers
}
