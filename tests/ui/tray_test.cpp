// The notification-area icon for real: on an X server with a notification area (trayer), the
// close button hides the window into the tray and the icon's menu brings it back or ends the
// program. Runs under xvfb-run on the xcb platform.

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include "ui_program.h"

namespace vq::ui {

class TrayTest : public QObject {
    Q_OBJECT

    QProcess notification_area_;

    static QAction* menu_entry(QSystemTrayIcon* tray, const QString& text) {
        for (QAction* action : tray->contextMenu()->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    // The icon is in the notification area once the area has given it a place.
    static bool docked(QSystemTrayIcon* tray) { return tray->isVisible() && !tray->geometry().isEmpty(); }

private slots:
    void initTestCase() {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        notification_area_.start(QStringLiteral("trayer"), {"--edge", "top", "--align", "right", "--height",
                                                            "32", "--widthtype", "pixel", "--width", "200"});
        QVERIFY2(notification_area_.waitForStarted(5000), "trayer (Debian package trayer) cannot be started");
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    }

    void cleanupTestCase() {
        notification_area_.kill();
        notification_area_.waitForFinished(5000);
    }

    void closeHidesToTheTrayAndOpenBringsTheWindowBack() {
        Program program;
        QVERIFY(QTest::qWaitForWindowExposed(program.window));
        QSystemTrayIcon* tray = program.window->tray_icon();
        QVERIFY(tray != nullptr);
        QCOMPARE(tray->objectName(), QStringLiteral("VQ Server"));
        QList<QString> entries;
        for (QAction* action : tray->contextMenu()->actions()) {
            entries.append(action->text());
        }
        QCOMPARE(entries, (QList<QString>{"打开", "退出"}));

        for (int round = 0; round < 2; ++round) {  // a second close shows the icon again
            program.window->close();
            QTRY_VERIFY(!program.window->isVisible());
            QTRY_VERIFY_WITH_TIMEOUT(docked(tray), 10000);

            menu_entry(tray, "打开")->trigger();
            QTRY_VERIFY(program.window->isVisible());
            QVERIFY(QTest::qWaitForWindowExposed(program.window));
            QVERIFY(!program.window->isMinimized());
            QVERIFY(!tray->isVisible());
        }

        // "打开" while the window is shown raises it and leaves the icon hidden.
        menu_entry(tray, "打开")->trigger();
        QVERIFY(program.window->isVisible());
        QVERIFY(!tray->isVisible());
    }

    void quitFromTheTrayEndsTheLoopWithoutShowingTheWindow() {
        Program program;
        QVERIFY(QTest::qWaitForWindowExposed(program.window));
        QSystemTrayIcon* tray = program.window->tray_icon();
        QVERIFY(tray != nullptr);
        program.window->close();
        QTRY_VERIFY_WITH_TIMEOUT(docked(tray), 10000);

        QEventLoop loop;
        QTimer::singleShot(0, tray, [tray] { menu_entry(tray, "退出")->trigger(); });
        QTimer::singleShot(10000, &loop, [&] { loop.exit(7); });
        QCOMPARE(loop.exec(), 0);  // ended by the program, not by the time-out
        QVERIFY(!program.window->isVisible());
        QVERIFY(!tray->isVisible());
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::TrayTest)
#include "tray_test.moc"
