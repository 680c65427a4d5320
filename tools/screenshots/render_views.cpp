// Renders each view of the main window, in each layout and appearance, into
// <out>/<layout>-<appearance>-<view>.png (and a view taller than the window once more, scrolled
// to its end, into <view>-end.png), and the dashboard's trend card into
// <out>/trend-<appearance>.png. The program runs in a fresh temporary folder with a few example
// settings and 30 days of example history, so nothing of the developer's own set-up shows.
//
//   render_views <out-folder> [resource-folder]

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "app/velquarry_server_controller.h"
#include "core/clock.h"
#include "history/history_store.h"
#include "ui/main_window.h"
#include "ui/qt_dispatcher.h"
#include "ui/style/appearance.h"
#include "ui/widgets/history_chart_widget.h"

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

// 30 days of minute samples ending now: load that follows the players, who come in the evening.
void write_example_history(const std::filesystem::path& file) {
    vq::HistoryStore store(file, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const char* names[] = {"Pioneer_Lin", "Ada", "工程师小王", "Bo", "Kestrel"};
    std::vector<vq::HistorySample> samples;
    for (std::int64_t t = now - 30LL * 24 * 3600 + 60; t <= now - 30; t += 60) {
        const double hour = std::fmod(static_cast<double>(t) / 3600.0 + 8.0, 24.0);  // UTC+8 evenings
        const int players = hour > 18.5 && hour < 23.5 ? 2 + static_cast<int>(t / 1800 % 4)
                            : hour > 12 && hour < 14   ? 1
                                                       : 0;
        vq::HistorySample sample{t, true, players, {}, 0, 0};
        for (int i = 0; i < players; ++i) {
            sample.player_names.emplace_back(names[i]);
        }
        sample.cpu_percent = 12 + players * 11 + 4 * std::sin(static_cast<double>(t) / 700.0);
        sample.memory_percent = 41 + players * 4 + 2 * std::sin(static_cast<double>(t) / 5000.0);
        samples.push_back(std::move(sample));
    }
    store.add_samples(samples);
    store.add_events({{now - 20 * 3600, vq::HistoryEventKind::BackupMade},
                      {now - 14 * 3600, vq::HistoryEventKind::ServerCrashed},
                      {now - 14 * 3600 + 300, vq::HistoryEventKind::ServerRestarted},
                      {now - 6 * 3600, vq::HistoryEventKind::BackupMade}});
}

// Until the trend chart has its answer from the history thread, or two seconds.
void wait_for_chart(vq::ui::MainWindow* window) {
    for (int i = 0; i < 200; ++i) {
        auto* chart = window->findChild<vq::ui::HistoryChartWidget*>("history_chart");
        if (chart != nullptr && !chart->chart().points.empty()) {
            return;
        }
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

// The start-up checks (program update, game server build) would answer while the views are
// rendered, at a moment that depends on the machine's speed; they wait until long after.
vq::Timings render_timings() {
    vq::Timings timings;
    timings.update_check_delay = std::chrono::hours(1);
    timings.server_build_check_delay = std::chrono::hours(1);
    return timings;
}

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
    write_example_history(folder / vq::HISTORY_FILE_NAME);
    // The login entry of this throwaway program goes to the temporary folder too.
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder / "xdg").string()));
    const std::filesystem::path resources = argc > 2 ? std::filesystem::path(argv[2]) : folder / "resources";

    vq::ThemeEngine theme;
    theme.set_toolkit_applier(vq::ui::apply_appearance);
    vq::ui::QtDispatcher dispatcher(&application);
    vq::SystemClock clock;
    // Neither is destroyed, as in the program: the tool ends with _Exit (or a failure's return).
    auto* window = new vq::ui::MainWindow(theme);
    auto& controller = *new vq::VelquarryServerController(
        vq::ControllerEnvironment{dispatcher, clock, theme, render_timings(), folder, resources}, *window);
    window->attach(controller);
    controller.start();
    window->resize(1400, 900);
    window->show();
    controller.activity_log().log_message("🚀 示例日志：服务器管理器已启动");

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
                wait_for_chart(window);
                settle();
                const QString file = QStringLiteral("%1/%2-%3-%4.png").arg(out, layout, appearance, view.key);
                if (!window->grab().save(file)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                    return 1;
                }
                ++written;
                // A view taller than the window is rendered a second time scrolled to its end.
                // (The views of the layout before wait in the tree until they are deleted.)
                QScrollBar* bar = nullptr;
                for (auto* scroll :
                     window->findChildren<QScrollArea*>(QString::fromUtf8(view.key) + "_view")) {
                    bar = scroll->isVisible() ? scroll->verticalScrollBar() : bar;
                }
                if (bar != nullptr && bar->maximum() > 0) {
                    bar->setValue(bar->maximum());
                    settle();
                    const QString end_file =
                        QStringLiteral("%1/%2-%3-%4-end.png").arg(out, layout, appearance, view.key);
                    const bool saved = window->grab().save(end_file);
                    bar->setValue(0);
                    if (!saved) {
                        std::fprintf(stderr, "cannot write %s\n", qPrintable(end_file));
                        return 1;
                    }
                    ++written;
                }
            }
        }
    }
    for (const char* appearance : {"Dark", "Light"}) {
        controller._switch_appearance(appearance);
        window->switch_view("dashboard");
        wait_for_chart(window);
        settle();
        auto* chart = window->findChild<vq::ui::HistoryChartWidget*>("history_chart");
        const QString file = QStringLiteral("%1/trend-%2.png").arg(out, appearance);
        // The whole card: its frame holds the title and the body with the chart.
        QWidget* card = chart != nullptr ? chart->parentWidget()->parentWidget() : nullptr;
        if (card == nullptr || !card->grab().save(file)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
        ++written;
    }
    std::printf("%d views rendered into %s\n", written, qPrintable(out));
    std::fflush(stdout);
    std::_Exit(0);  // like the program: no teardown of running workers
}
