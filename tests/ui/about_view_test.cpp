// The about view and the update dialogs on the real event loop, against a local update server.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "support/update_server.h"
#include "ui/main_window.h"
#include "ui_program.h"

namespace vq::ui {

class AboutViewTest : public QObject {
    Q_OBJECT

    static QDialog* open_dialog(const char* name) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String(name) && widget->isVisible()) {
                return qobject_cast<QDialog*>(widget);
            }
        }
        return nullptr;
    }

private slots:
    void theCheckButtonWaitsForTheVersionAnswer() {
        test::UpdateServer server;
        server.publish_metadata("v0.4.7", "package");
        test::ScopedEnv url("VELQUARRY_UPDATE_URL", server.base_url());
        Program program;
        program.window->switch_view("about");
        QLabel* remote = program.window->label(LabelKey::RemoteVersion);
        QVERIFY(remote != nullptr);
        auto* check = program.window->findChild<QPushButton*>("check_update_button");
        QVERIFY(check != nullptr);
        QCOMPARE(check->text(), QStringLiteral("🔍 检查更新"));
        QVERIFY(program.window->findChild<QLabel*>("about_version_label")->text() ==
                QStringLiteral("v0.4.7"));
        // The silent start-up check fills the line without "检查中...".
        QTRY_COMPARE_WITH_TIMEOUT(remote->text(), QStringLiteral("最新: v0.4.7"), 10000);
        QTRY_VERIFY(check->isEnabled());

        server.set_delay(std::chrono::milliseconds(400));
        check->click();
        QCOMPARE(remote->text(), QStringLiteral("检查中..."));
        QVERIFY(!check->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(check->isEnabled(), 10000);
        QCOMPARE(remote->text(), QStringLiteral("最新: v0.4.7"));
        QTRY_VERIFY_WITH_TIMEOUT(open_dialog("up_to_date_dialog") != nullptr, 10000);
        QDialog* dialog = open_dialog("up_to_date_dialog");
        QCOMPARE(dialog->windowTitle(), QStringLiteral("检查更新"));
        QCOMPARE(dialog->findChild<QLabel*>("update_heading")->text(),
                 QStringLiteral("✅ 当前已是最新版本 v0.4.7\n远程版本: v0.4.7"));
        QVERIFY(dialog->findChild<QPushButton*>("start_update_button") == nullptr);
        QVERIFY(dialog->isModal());
        dialog->findChild<QPushButton*>("close_button")->click();
        QTRY_VERIFY(open_dialog("up_to_date_dialog") == nullptr);
    }

    void aNewerVersionOpensItsDialogWithTheHistory() {
        test::UpdateServer server;
        server.publish_metadata("v0.4.8", "package");
        server.serve("/changelog.json", R"({"v0.4.8": "新的", "v0.4.7": "当前的"})");
        test::ScopedEnv url("VELQUARRY_UPDATE_URL", server.base_url());
        Program program;
        QTRY_VERIFY_WITH_TIMEOUT(open_dialog("new_version_dialog") != nullptr, 10000);
        QDialog* dialog = open_dialog("new_version_dialog");
        QCOMPARE(dialog->windowTitle(), QStringLiteral("新版本 v0.4.8"));
        QCOMPARE(dialog->findChild<QLabel*>("update_heading")->text(),
                 QStringLiteral("📦 发现新版本 v0.4.8（当前: v0.4.7）"));
        auto* text = dialog->findChild<QPlainTextEdit*>("changelog_text");
        QCOMPARE(text->toPlainText(), QStringLiteral("新的"));
        QCOMPARE(text->size(), QSize(450, 250));
        QVERIFY(text->isReadOnly());
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());  // not resizable
        QCOMPARE(dialog->findChild<QPushButton*>("start_update_button")->text(), QStringLiteral("立即更新"));

        dialog->findChild<QPushButton*>("history_button")->click();
        QTRY_VERIFY(open_dialog("history_dialog") != nullptr);
        QDialog* history = open_dialog("history_dialog");
        QCOMPARE(history->windowTitle(), QStringLiteral("历史更新日志"));
        QCOMPARE(history->findChild<QPlainTextEdit*>("changelog_text")->toPlainText(),
                 QStringLiteral("━━━ v0.4.8 ━━━\n新的\n\n━━━ v0.4.7 ◀ 当前版本 ━━━\n当前的\n"));
        history->findChild<QPushButton*>("close_button")->click();
        QTRY_VERIFY(open_dialog("history_dialog") == nullptr);
        QVERIFY(open_dialog("new_version_dialog") != nullptr);  // the update dialog stays open
        dialog->findChild<QPushButton*>("close_button")->click();
        QTRY_VERIFY(open_dialog("new_version_dialog") == nullptr);
    }

    // The server's version text is shown as it is written, never as markup.
    void theServersVersionTextIsPlainText() {
        test::UpdateServer server;
        server.publish_metadata("<h1><img src=\"x.png\">v0.4.9</h1>", "package");
        test::ScopedEnv url("VELQUARRY_UPDATE_URL", server.base_url());
        Program program;
        program.window->switch_view("about");
        QLabel* remote = program.window->label(LabelKey::RemoteVersion);
        QVERIFY(remote != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(remote->text(), QStringLiteral("最新: <h1><img src=\"x.png\">v0.4.9</h1>"),
                                  10000);
        QCOMPARE(remote->textFormat(), Qt::PlainText);
        QCOMPARE(program.window->findChild<QLabel*>("about_version_label")->textFormat(), Qt::PlainText);
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::AboutViewTest)
#include "about_view_test.moc"
