#include "ui/main_window.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include "app/velquarry_server_controller.h"
#include "support/test_support.h"
#include "ui/appearance.h"
#include "ui/qt_dispatcher.h"

namespace vq::ui {

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void opensWithTitleSizeAndLogBox() {
        test::TempDir dir;
        test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
        QtDispatcher dispatcher(qApp);
        SystemClock clock;
        ThemeEngine theme;
        theme.set_toolkit_applier(apply_appearance);
        MainWindow* window = nullptr;
        VelquarryServerController controller(
            ControllerEnvironment{dispatcher, clock, theme, Timings{}, dir.path(), dir / "resources"},
            [&](VelquarryServerController& c) {
                auto made = std::make_unique<MainWindow>(c);
                window = made.get();
                return made;
            });
        controller.view().show_window();
        controller.log_message("第一行");

        QCOMPARE(window->windowTitle(), QStringLiteral("Velquarry服务器管理器 v0.4.7"));
        QCOMPARE(window->minimumSize(), QSize(1000, 700));
        QVERIFY(window->width() >= 1000 && window->width() <= 1440);
        QVERIFY(window->height() >= 700 && window->height() <= 920);
        QTRY_VERIFY(window->log_textbox()->toPlainText().endsWith(QStringLiteral("] 第一行")));
        QVERIFY(QFile::exists(QString::fromStdString((dir / "server_config.json").string())));
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#242424"));  // dark by default

        window->update_labels({{"server", "运行中", "#2fa572"}, {"players", "2", ""}, {"cpu", "12.3%", ""}});
        window->update_labels({{"mem", "45.6%", ""}});
        QCOMPARE(window->statusBar()->currentMessage(),
                 QStringLiteral("服务器: 运行中    在线玩家: 2    CPU: 12.3%    内存: 45.6%"));
    }

    void controlButtonsFollowTheServerState() {
        test::TempDir dir;
        test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
        QtDispatcher dispatcher(qApp);
        SystemClock clock;
        ThemeEngine theme;
        MainWindow* window = nullptr;
        VelquarryServerController controller(
            ControllerEnvironment{dispatcher, clock, theme, Timings{}, dir.path(), dir / "resources"},
            [&](VelquarryServerController& c) {
                auto made = std::make_unique<MainWindow>(c);
                window = made.get();
                return made;
            });

        QCOMPARE(window->start_btn()->text(), QStringLiteral("▶ 启动"));
        QCOMPARE(window->stop_btn()->text(), QStringLiteral("⏹ 停止"));
        QCOMPARE(window->restart_btn()->text(), QStringLiteral("🔄 重启"));
        // A fresh build shows the stopped state.
        QVERIFY(window->start_btn()->isEnabled());
        QVERIFY(window->stop_btn()->isEnabled());
        QVERIFY(!window->restart_btn()->isEnabled());

        window->set_server_controls(true);
        QVERIFY(!window->start_btn()->isEnabled());
        QVERIFY(window->stop_btn()->isEnabled());
        QVERIFY(window->restart_btn()->isEnabled());

        window->set_server_controls(false);
        QVERIFY(window->start_btn()->isEnabled());
        QVERIFY(window->stop_btn()->isEnabled());
        QVERIFY(!window->restart_btn()->isEnabled());
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::MainWindowTest)
#include "main_window_test.moc"
