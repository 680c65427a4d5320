// The dashboard's progress bar, driven by the real stand-in SteamCMD through the install button.

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/game_server_names.h"
#include "platform/paths.h"
#include "ui_program.h"

namespace vq::ui {
namespace {

namespace fs = std::filesystem;

// What the bar showed at one moment.
struct Shown {
    QString title;
    int percent;
    QString amount;
    bool cancel;
    // Compares all four fields; the sampler uses it to drop repeats and the final check uses it to
    // find the expected states.
    bool operator==(const Shown&) const = default;
};

// Matches the whole text exactly, emoji included, and returns the first hit, or null when no
// button has it, so the caller must check before clicking.
QPushButton* button_with_text(QWidget* window, const QString& text) {
    for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace

class ProgressBarTest : public QObject {
    Q_OBJECT

private slots:
    void steamCmdsProgressLinesBecomeTheBarsValues() {
        const auto install_stand_in = [](const fs::path& program_dir) {
            const fs::path steamcmd_dir = program_dir / "root" / "steamcmd";
            fs::create_directories(steamcmd_dir);
            const fs::path program = steamcmd_dir / platform::game_server_names().steamcmd_program;
            fs::copy_file(VQ_STAND_IN_STEAMCMD, program);
            // Replaces the copy's mode with owner read, write and execute, so it can be run
            // whatever mode the source file had.
            fs::permissions(program, fs::perms::owner_all);
            // The "server" it installs is never started here: any file will do.
            test::write_bytes(steamcmd_dir / "stand_in_steamcmd.txt",
                              std::string("server ") + VQ_STAND_IN_STEAMCMD + "\nexecutable " +
                                  test::unused_server_names().executable + "\npause 150\n");
            // The install path is the parent of the steamcmd directory filled above, not that
            // directory itself.
            const Json settings{{"install_path", platform::path_to_utf8(program_dir / "root")}};
            test::write_bytes(program_dir / "server_config.json", settings.dump());
        };
        Program program("", install_stand_in);
        ModalWindows modals;
        MainWindow* window = program.window;
        auto* panel = window->findChild<QFrame*>("task_progress_panel");
        QVERIFY(panel != nullptr);
        QVERIFY(panel->isHidden());  // nothing runs

        // Declared before the timer whose callback refers to it, so it outlives that timer.
        std::vector<Shown> seen;
        QTimer watch;
        watch.setInterval(2);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Looked up afresh on each tick instead of reusing the pointer found above, so a
            // replaced or missing panel is never read through a stale pointer.
            auto* current = window->findChild<QFrame*>("task_progress_panel");
            if (current == nullptr || current->isHidden()) {
                return;
            }
            const Shown now{current->findChild<QLabel*>("task_progress_title")->text(),
                            current->findChild<QProgressBar*>("task_progress_bar")->value(),
                            current->findChild<QLabel*>("task_progress_amount")->text(),
                            !current->findChild<QPushButton*>("task_progress_cancel")->isHidden()};
            // Only changes are stored. The strict increase checked below relies on this: two ticks
            // that both read 45 would otherwise fail it.
            if (seen.empty() || !(seen.back() == now)) {
                seen.push_back(now);
            }
        });
        // Sampling starts before the click so the early stages can be caught; the ticks themselves
        // arrive while the waits below run the event loop.
        watch.start();

        QPushButton* install = button_with_text(window, QStringLiteral("📦 安装/更新服务器"));
        QVERIFY(install != nullptr);
        install->click();
        QTRY_VERIFY_WITH_TIMEOUT(!modals.boxes.empty(), 30000);
        QCOMPARE(modals.boxes.front().second, QStringLiteral("安装/更新完成！"));
        QTRY_VERIFY(window->findChild<QFrame*>("task_progress_panel")->isHidden());
        watch.stop();

        // A new stage and the last step always reach the bar; the downloads between may be
        // skipped by its pace on a busy machine, but never come out of order.
        const std::vector<Shown> always{
            {QStringLiteral("安装服务器 · 下载"), 100, QStringLiteral("5.0 GB / 5.0 GB"), false},
            {QStringLiteral("安装服务器 · 校验"), 62, QStringLiteral("3.1 GB / 5.0 GB"), false},
        };
        // Index of the next expected state, which makes this an ordered subsequence match. With
        // downloads at 10, 45 and 100, then the check at 62, it stays 0 until the 100 sample,
        // becomes 1, and reaches 2 at the 62 sample; other samples in between are passed over.
        size_t next = 0;
        // Below every percentage, so the first download sample passes whatever its value.
        int last_download = -1;
        for (const Shown& shown : seen) {
            QVERIFY(!shown.cancel);  // SteamCMD's work cannot be cancelled from the bar
            if (next < always.size() && shown == always[next]) {
                ++next;
            }
            if (shown.title == QStringLiteral("安装服务器 · 下载")) {
                // Skipping is allowed, going back is not: 10, 80, 100 passes, while 80 followed by
                // 45 fails.
                QVERIFY(shown.percent > last_download);
                QVERIFY(shown.percent == 10 || shown.percent == 45 || shown.percent == 80 ||
                        shown.percent == 100);
                last_download = shown.percent;
            }
        }
        // Equality here also proves that samples were recorded, which the calls to back() below
        // need.
        QCOMPARE(next, always.size());
        QCOMPARE(seen.back().title, QStringLiteral("安装服务器 · 提交"));
        QCOMPARE(seen.back().percent, 25);
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::ProgressBarTest)
#include "progress_bar_test.moc"
