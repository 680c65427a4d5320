// Program entry: theme, pre-start appearance, window, controller, event loop. When the loop ends the
// process ends at once: nothing is saved, no destructor races a running worker, and a running
// game server is left running.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/velquarry_server_controller.h"
#include "config/theme_engine.h"
#include "core/clock.h"
#include "platform/paths.h"
#include "platform/version_layout.h"
#include "ui/main_window.h"
#include "ui/program_folder_claim.h"
#include "ui/qt_dispatcher.h"
#include "ui/style/appearance.h"
#if VQ_TEST_DIALOG_ANSWERER
#include "ui/test_dialog_answerer.h"
#endif

namespace {

// Tells the launcher that this version started well, once its window is shown (or, started to
// the tray, once it has been up for 30 s); only then do versions older than the previous go.
void report_good_start(QWidget& window, const std::filesystem::path& home, const std::string& version) {
    const auto report = [home, version] {
        try {
            vq::platform::record_good_start(home, version);
            vq::platform::remove_unused_versions(home);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot record the good start of %s: %s\n", version.c_str(), e.what());
        }
    };
    QTimer::singleShot(window.isVisible() ? std::chrono::milliseconds(0) : std::chrono::seconds(30), &window,
                       report);
}

}  // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // DirectWrite draws the interface's emoji in colour, where the default GDI font engine draws
    // them in outline (and, under wine, crashed reading the character map of a fallback font).
    // A -platform argument or the variable set by the user still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=directwrite");
    }
#endif
    QApplication application(argc, argv);

    // One copy per program folder: a second start shows the running copy's window and ends.
    // Patience covers a copy still starting, and one ending after it started its successor.
    // With versions side by side the program runs from versions/<version>/ and its settings live
    // beside the launcher; in a flat install both are the executable's folder.
    const auto executable = vq::platform::executable_path();
    const auto program_dir = vq::platform::program_home(executable);
    const auto running_version = vq::platform::running_version(executable);
    const auto folder_claim = vq::ui::ProgramFolderClaim::claim(program_dir, std::chrono::seconds(10));
    switch (folder_claim->outcome()) {
        case vq::ui::ProgramFolderClaim::Outcome::first:
            break;
        case vq::ui::ProgramFolderClaim::Outcome::handed_over:
            return 0;
        case vq::ui::ProgramFolderClaim::Outcome::no_answer:
            QMessageBox::warning(
                nullptr, QStringLiteral("Velquarry"),
                QStringLiteral("本程序已在此文件夹中运行，但没有响应。\n请在任务管理器中结束它后再启动。"));
            return 1;
    }

    vq::ThemeEngine theme;
    theme.set_toolkit_applier(vq::ui::apply_appearance);
    std::error_code error;
    vq::read_pre_start_appearance(theme, std::filesystem::current_path(error) / "server_config.json");

    vq::ui::QtDispatcher dispatcher(&application);
    vq::SystemClock clock;
    vq::ControllerEnvironment environment{dispatcher,    clock,       theme,
                                          vq::Timings{}, program_dir, executable.parent_path() / "resources"};
    if (running_version) {
        environment.login_program = program_dir / executable.filename();
    }
    // The login entry starts the program by the executable's own path (launch_path left empty):
    // argv[0] may be relative, and on Windows it is a narrow code-page text that cannot hold
    // every folder name.
    // The demo (and a developer without internet access) fetches SteamCMD from a local mirror.
    if (const auto mirror = vq::platform::environment_variable("VQ_STEAMCMD_DOWNLOAD_URL");
        mirror && !mirror->empty()) {
        environment.steamcmd_download_url = *mirror;
    }
    environment.release_program_folder = [&folder_claim] { folder_claim->release(); };
    environment.reclaim_program_folder = [&folder_claim] { folder_claim->reclaim(); };
    // Neither is ever destroyed: the process ends right after the loop.
    auto* window = new vq::ui::MainWindow(theme);
    auto* controller = new vq::VelquarryServerController(environment, *window);
    window->attach(*controller);
    controller->start();
    window->show_window();
    if (running_version) {
        report_good_start(*window, program_dir, *running_version);
    }
    folder_claim->listen([&dispatcher, window] { dispatcher.post([window] { window->show_window(); }); });
#if VQ_TEST_DIALOG_ANSWERER
    const auto answerer = vq::ui::TestDialogAnswerer::from_environment();
#endif

    const int code = application.exec();
    // From here on a new start must not be handed over to this ending copy.
    folder_claim->release();
    // Notifications still queued (a crash just before, "管理程序已更新" before the new version
    // starts) go out now, for a few seconds at most.
    controller->notifier().deliver_queued();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
