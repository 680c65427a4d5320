// The automation view's cards for automatic server updates, the server's care and the
// notifications, driven through their widgets: the fields edit the form, the address picks the
// kind, the test button sends what the fields hold, and the save writes it all to the file.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

#include "ui/views/settings_views.h"
#include "ui_program.h"
#include "widget_lookup.h"

namespace vq::ui {
namespace {

// Replaces a field's text with the clipboard's, as Ctrl+V does.
void paste_into(QLineEdit* edit, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

// A test sender that keeps what it was asked to send and the answer to give later.
struct FakeSender {
    std::vector<WebhookTarget> targets;
    std::vector<std::function<void(const std::string&)>> answers;

    TestNotificationSender sender() {
        return [this](WebhookTarget target, std::function<void(const std::string&)> answer) {
            targets.push_back(std::move(target));
            answers.push_back(std::move(answer));
        };
    }
};

// The automation view alone, on the program's form, with a sender of the test's choosing.
struct AutomationPage {
    QWidget page;
    explicit AutomationPage(Program& program, TestNotificationSender sender) {
        auto* layout = new QVBoxLayout(&page);
        const SettingsForm form{program.controller->vars(), program.controller->day_vars(), [] {}};
        build_automation_view(layout, form, program.controller->timetable(), std::move(sender));
        page.resize(900, 1400);
        page.show();
    }
};

}  // namespace

class AutomationViewTest : public QObject {
    Q_OBJECT

private slots:
    void cardFieldsEditTheFormAndShowWhatTheProgramSets() {
        Program program;
        MainWindow* window = program.window;
        FormVars& vars = program.controller->vars();
        window->switch_view("automation");

        child<QCheckBox>(window, "server_auto_update_check")->setChecked(true);
        retype(child<QLineEdit>(window, "server_update_check_minutes"), QStringLiteral("45"));
        retype(child<QLineEdit>(window, "server_update_max_wait_minutes"), QStringLiteral("0"));
        retype(child<QLineEdit>(window, "hang_restart_minutes"), QStringLiteral("12"));
        child<QCheckBox>(window, "daily_restart_enabled_check")->setChecked(true);
        retype(child<QLineEdit>(window, "daily_restart_time_entry"), QStringLiteral("04:15"));
        child<QComboBox>(window, "notify_kind")->setCurrentText(QStringLiteral("钉钉"));
        retype(child<QLineEdit>(window, "notify_secret"), QStringLiteral("SEC-1"));
        child<QCheckBox>(window, "notify_event_player_joined_check")->setChecked(true);
        child<QCheckBox>(window, "notify_event_backup_failed_check")->setChecked(false);

        QVERIFY(vars.boolean("server_auto_update"));
        QCOMPARE(vars.text("server_update_check_minutes"), std::string("45"));
        QCOMPARE(vars.text("server_update_max_wait_minutes"), std::string("0"));
        QCOMPARE(vars.text("hang_restart_minutes"), std::string("12"));
        QVERIFY(vars.boolean("daily_restart_enabled"));
        QCOMPARE(vars.text("daily_restart_time"), std::string("04:15"));
        QCOMPARE(vars.text("notify_kind"), std::string("dingtalk"));
        QCOMPARE(vars.text("notify_secret"), std::string("SEC-1"));
        QVERIFY(vars.boolean("notify_event_player_joined"));
        QVERIFY(!vars.boolean("notify_event_backup_failed"));
        // The step buttons stay within the row's range.
        retype(child<QLineEdit>(window, "server_update_check_minutes"), QStringLiteral("10"));
        auto* check_minutes = child<QLineEdit>(window, "server_update_check_minutes")->parentWidget();
        for (auto* step : check_minutes->findChildren<QPushButton*>()) {
            if (step->text() == QStringLiteral("-")) {
                QTest::mouseClick(step, Qt::LeftButton);
            }
        }
        QCOMPARE(vars.text("server_update_check_minutes"), std::string("10"));

        // Both secrets show as stars; a value the program sets shows in the fields.
        vars.set_text("notify_url", "https://example.org/hook");
        auto* address = child<QLineEdit>(window, "notify_url");
        QCOMPARE(address->text(), QStringLiteral("https://example.org/hook"));
        QCOMPARE(address->displayText(), QString(address->text().size(), QLatin1Char('*')));
        QCOMPARE(child<QLineEdit>(window, "notify_secret")->echoMode(), QLineEdit::Password);
        vars.set_text("notify_kind", "wecom");
        QCOMPARE(child<QComboBox>(window, "notify_kind")->currentText(), QStringLiteral("企业微信"));

        // The edits survive a rebuild of the views.
        program.controller->_switch_layout("top_nav");
        window->switch_view("automation");
        QCOMPARE(child<QLineEdit>(window, "hang_restart_minutes")->text(), QStringLiteral("12"));
        QVERIFY(child<QCheckBox>(window, "notify_event_player_joined_check")->isChecked());
        QCOMPARE(child<QComboBox>(window, "notify_kind")->currentText(), QStringLiteral("企业微信"));
    }

    void theAddressPicksTheKindWhichCanStillBeChangedByHand() {
        Program program;
        MainWindow* window = program.window;
        FormVars& vars = program.controller->vars();
        window->switch_view("automation");
        auto* address = child<QLineEdit>(window, "notify_url");
        auto* kind = child<QComboBox>(window, "notify_kind");
        auto* secret = child<QLineEdit>(window, "notify_secret");
        QCOMPARE(kind->currentText(), QStringLiteral("JSON"));
        QVERIFY(!secret->isEnabled());  // only DingTalk and Feishu sign

        paste_into(address, QStringLiteral("https://oapi.dingtalk.com/robot/send?access_token=abc"));

        QCOMPARE(kind->currentText(), QStringLiteral("钉钉"));
        QCOMPARE(vars.text("notify_kind"), std::string("dingtalk"));
        QVERIFY(secret->isEnabled());

        // A kind chosen by hand stays while the same service's address is edited...
        kind->setCurrentIndex(kind->findText(QStringLiteral("JSON")));
        QCOMPARE(vars.text("notify_kind"), std::string("json"));
        QVERIFY(!secret->isEnabled());
        QTest::keyClick(address, Qt::Key_End);
        QTest::keyClicks(address, QStringLiteral("def"));
        QCOMPARE(vars.text("notify_kind"), std::string("json"));
        // ...and another service's address, typed, picks that one.
        retype(address, QStringLiteral("https://open.feishu.cn/open-apis/bot/v2/hook/x"));
        QCOMPARE(kind->currentText(), QStringLiteral("飞书"));
        paste_into(address, QStringLiteral("https://discord.com/api/webhooks/1/t"));
        QCOMPARE(kind->currentText(), QStringLiteral("Discord"));
        QCOMPARE(vars.text("notify_kind"), std::string("discord"));
    }

    void theTestButtonSendsWhatTheFieldsHoldAndShowsTheAnswer() {
        Program program;
        FakeSender fake;
        AutomationPage view(program, fake.sender());
        retype(child<QLineEdit>(&view.page, "notify_url"), QStringLiteral("https://open.feishu.cn/hook/1"));
        retype(child<QLineEdit>(&view.page, "notify_secret"), QStringLiteral("SEC-9"));
        auto* button = child<QPushButton>(&view.page, "notify_test_button");
        auto* answer = child<QLabel>(&view.page, "notify_test_answer");
        QVERIFY(button->isEnabled());

        QTest::mouseClick(button, Qt::LeftButton);

        QCOMPARE(fake.targets.size(), size_t{1});  // sent without a save
        QVERIFY(fake.targets[0].kind == NotifyKind::Feishu);
        QCOMPARE(fake.targets[0].url, std::string("https://open.feishu.cn/hook/1"));
        QCOMPARE(fake.targets[0].secret, std::string("SEC-9"));
        QCOMPARE(answer->text(), QStringLiteral("正在发送…"));
        fake.answers[0]("已发送");
        QCOMPARE(answer->text(), QStringLiteral("已发送"));

        // A service's error text is shown as it is, never as markup.
        child<QComboBox>(&view.page, "notify_kind")->setCurrentText(QStringLiteral("JSON"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(fake.targets.at(1).kind == NotifyKind::Json);
        fake.answers[1]("<b>HTTP 404</b>");
        QCOMPARE(answer->text(), QStringLiteral("<b>HTTP 404</b>"));
        QCOMPARE(answer->textFormat(), Qt::PlainText);

        // An answer that comes after the view is gone goes nowhere.
        QTest::mouseClick(button, Qt::LeftButton);
        auto late = fake.answers.at(2);
        for (auto* widget : view.page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            delete widget;
        }
        late("已发送");
    }

    void saveWritesTheNewFieldsAndTheEventsInTheirOrder() {
        Program program(R"({"notify_events": ["player_left", "server_crashed"]})");
        MainWindow* window = program.window;
        ModalWindows modals;
        window->switch_view("automation");
        QVERIFY(child<QCheckBox>(window, "notify_event_player_left_check")->isChecked());
        QVERIFY(!child<QCheckBox>(window, "notify_event_crash_loop_check")->isChecked());

        child<QCheckBox>(window, "server_auto_update_check")->setChecked(true);
        retype(child<QLineEdit>(window, "server_update_check_minutes"), QStringLiteral("15"));
        child<QCheckBox>(window, "daily_restart_enabled_check")->setChecked(true);
        retype(child<QLineEdit>(window, "daily_restart_time_entry"), QStringLiteral("6:05"));
        paste_into(child<QLineEdit>(window, "notify_url"),
                   QStringLiteral("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k-123"));
        child<QCheckBox>(window, "notify_event_crash_loop_check")->setChecked(true);
        child<QCheckBox>(window, "notify_event_server_started_check")->setChecked(true);

        QTest::mouseClick(button_with_text(window, QStringLiteral("💾 保存自动化设置")), Qt::LeftButton);

        QCOMPARE(modals.boxes, (std::vector<std::pair<QString, QString>>{
                                   {QStringLiteral("成功"), QStringLiteral("设置已保存并同步！")}}));
        const std::string file = test::read_bytes(program.dir / "server_config.json");
        const Json saved = Json::parse(file);
        QCOMPARE(saved["notify_events"].dump(),
                 std::string(R"(["server_crashed","crash_loop","server_started","player_left"])"));
        QCOMPARE(saved["server_auto_update"].get<bool>(), true);
        QCOMPARE(saved["server_update_check_minutes"].get<int>(), 15);
        QCOMPARE(saved["daily_restart_enabled"].get<bool>(), true);
        QCOMPARE(saved["daily_restart_time"].get<std::string>(), std::string("6:05"));
        QCOMPARE(saved["notify_kind"].get<std::string>(), std::string("wecom"));
        QVERIFY(file.find("k-123") == std::string::npos);  // the address is stored protected
        QCOMPARE(program.controller->config().snapshot()["notify_url"].get<std::string>(),
                 std::string("https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=k-123"));
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::AutomationViewTest)
#include "automation_view_test.moc"
