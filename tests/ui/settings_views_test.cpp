// The three settings views, the per-day timetable dialog, the backup-location dialog and the
// dashboard's manual backup, driven through their widgets.

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "platform/paths.h"
#include "ui/widgets/link_label.h"
#include "ui_program.h"
#include "widget_lookup.h"

namespace vq::ui {
namespace {

namespace fs = std::filesystem;

using Box = std::pair<QString, QString>;

}  // namespace

class SettingsViewsTest : public QObject {
    Q_OBJECT

private slots:
    void anySaveButtonStoresEveryViewIncludingEditsFromBeforeARebuild() {
        Program program;
        const fs::path install = program.dir / "install";
        fs::create_directories(install / "server");
        MainWindow* window = program.window;
        ModalWindows modals;

        window->switch_view("config");
        retype(child<QLineEdit>(window, "install_path"), QString::fromStdString(install.string()));
        retype(child<QLineEdit>(window, "max_players"), QStringLiteral("16"));
        child<QComboBox>(window, "branch")->setCurrentText(QStringLiteral("experimental"));
        window->switch_view("backup");
        retype(child<QLineEdit>(window, "backup_retain"), QStringLiteral("7"));
        child<QCheckBox>(window, "enable_auto_backup_check")->setChecked(false);
        window->switch_view("automation");
        child<QCheckBox>(window, "auto_start_check")->setChecked(true);

        // A layout switch rebuilds every view; the edits stay in the new fields.
        program.controller->_switch_layout("top_nav");
        window->switch_view("config");
        QCOMPARE(child<QLineEdit>(window, "max_players")->text(), QStringLiteral("16"));
        QCOMPARE(child<QComboBox>(window, "branch")->currentText(), QStringLiteral("experimental"));
        window->switch_view("backup");
        QCOMPARE(child<QLineEdit>(window, "backup_retain")->text(), QStringLiteral("7"));
        window->switch_view("automation");
        const fs::path config_file = program.dir / "server_config.json";
        QVERIFY(test::read_bytes(config_file).find("\"max_players\": 16") == std::string::npos);

        QTest::mouseClick(button_with_text(window, QStringLiteral("💾 保存自动化设置")), Qt::LeftButton);

        QCOMPARE(modals.boxes,
                 (std::vector<Box>{{QStringLiteral("成功"), QStringLiteral("设置已保存并同步！")}}));
        const Json saved = Json::parse(test::read_bytes(config_file));
        QCOMPARE(saved["max_players"].get<int>(), 16);
        QCOMPARE(saved["backup_retain"].get<int>(), 7);
        QCOMPARE(saved["enable_auto_backup"].get<bool>(), false);
        QCOMPARE(saved["branch"].get<std::string>(), std::string("experimental"));
        QCOMPARE(saved["install_path"].get<std::string>(), install.string());
        QVERIFY(
            test::read_bytes(program.dir / "xdg" / "autostart" / "VelquarryServer.desktop").find("Exec=") !=
            std::string::npos);
        std::string game_ini;
        for (const auto& entry : fs::recursive_directory_iterator(install)) {
            if (entry.path().filename() == "Game.ini") {
                game_ini = test::read_bytes(entry.path());
            }
        }
        QVERIFY(game_ini.find("[/Script/Engine.GameSession]") != std::string::npos);
        QVERIFY(game_ini.find("MaxPlayers=16") != std::string::npos);
    }

    void unreadableTimeOrNumberStopsTheSaveWithNothingChanged_data() {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("hour 24") << "automation"
                                 << "unified_start_entry"
                                 << "24:00"
                                 << "时间请使用 HH:MM 格式";
        QTest::newRow("dash") << "automation"
                              << "unified_end_entry"
                              << "17-00"
                              << "时间请使用 HH:MM 格式";
        QTest::newRow("daily restart time") << "automation"
                                            << "daily_restart_time_entry"
                                            << "5:60"
                                            << "时间请使用 HH:MM 格式";
        QTest::newRow("check interval below its least") << "automation"
                                                        << "server_update_check_minutes"
                                                        << "5"
                                                        << "“检查间隔 (分钟)”请填写 10 到 1440 之间的数字";
        QTest::newRow("empty spin field") << "config"
                                          << "max_players"
                                          << ""
                                          << "“最大玩家数”请填写数字";
        QTest::newRow("letters in a port") << "config"
                                           << "game_port"
                                           << "77x"
                                           << "“游戏端口”请填写数字";
    }

    void unreadableTimeOrNumberStopsTheSaveWithNothingChanged() {
        QFETCH(QString, view);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        Program program;  // the timetable is off: the times are checked anyway
        MainWindow* window = program.window;
        ModalWindows modals;
        const fs::path config_file = program.dir / "server_config.json";
        const std::string before = test::read_bytes(config_file);
        const Json settings_before = program.controller->config().snapshot();
        window->switch_view("backup");
        retype(child<QLineEdit>(window, "backup_retain"), QStringLiteral("3"));
        window->switch_view(view.toStdString());
        retype(child<QLineEdit>(window, qPrintable(field)), text);
        window->switch_view("config");

        QTest::mouseClick(button_with_text(window, QStringLiteral("💾 保存所有设置")), Qt::LeftButton);

        QCOMPARE(modals.boxes, (std::vector<Box>{{QStringLiteral("格式错误"), message}}));
        QCOMPARE(test::read_bytes(config_file), before);
        QVERIFY(program.controller->config().snapshot() == settings_before);
    }

    void tokenFieldHidesItsCharactersAndTheCommandLinkCopies() {
        Program program;
        MainWindow* window = program.window;
        ModalWindows modals;
        window->switch_view("config");
        program.controller->vars().set_text("api_token", "s3cret-token");
        auto* token = child<QLineEdit>(window, "api_token");
        QCOMPARE(token->text(), QStringLiteral("s3cret-token"));
        QCOMPARE(token->displayText(), QString(12, QLatin1Char('*')));

        QTest::mouseClick(child<LinkLabel>(window, "token_command_link"), Qt::LeftButton);

        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("server.GenerateAPIToken"));
        QCOMPARE(modals.boxes,
                 (std::vector<Box>{{QStringLiteral("已复制"), QStringLiteral("server.GenerateAPIToken")}}));
    }

    void perDayDialogChangesTheRecordsInMemoryAndCancelChangesNothing() {
        Program program;
        MainWindow* window = program.window;
        ModalWindows modals;
        const fs::path config_file = program.dir / "server_config.json";
        const std::string file_before = test::read_bytes(config_file);
        window->switch_view("automation");
        auto* open = child<QPushButton>(window, "advanced_schedule_button");

        modals.on_dialog = [](QDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("高级定时设置"));
            QCOMPARE(child<QLineEdit>(dialog, "day_end_sunday")->text(), QStringLiteral("02:00"));
            retype(child<QLineEdit>(dialog, "day_start_monday"), QStringLiteral("08:30"));
            child<QCheckBox>(dialog, "day_check_tuesday")->setChecked(false);
            QTest::mouseClick(child<QPushButton>(dialog, "dialog_save"), Qt::LeftButton);
        };
        QTest::mouseClick(open, Qt::LeftButton);

        QCOMPARE(modals.boxes, (std::vector<Box>{{QStringLiteral("成功"), QStringLiteral("已保存")}}));
        Json days = program.controller->config().snapshot()["custom_schedule_days"];
        QCOMPARE(days["monday"].dump(), std::string(R"({"enabled":true,"start":"08:30","end":"02:00"})"));
        QCOMPARE(days["tuesday"]["enabled"].get<bool>(), false);
        QCOMPARE(test::read_bytes(config_file), file_before);  // the file follows at the next save
        // The view's day check boxes are the automation view's own; the dialog leaves them.
        QVERIFY(child<QCheckBox>(window, "tuesday_check")->isChecked());

        modals.on_dialog = [](QDialog* dialog) {
            retype(child<QLineEdit>(dialog, "day_start_monday"), QStringLiteral("11:11"));
            QTest::mouseClick(child<QPushButton>(dialog, "dialog_cancel"), Qt::LeftButton);
        };
        QTest::mouseClick(open, Qt::LeftButton);
        QCOMPARE(modals.boxes.size(), size_t{1});
        days = program.controller->config().snapshot()["custom_schedule_days"];
        QCOMPARE(days["monday"]["start"].get<std::string>(), std::string("08:30"));
    }

    // A value outside a choice box's list (edited by hand in the file) shows as stored, and
    // saving keeps it, instead of the box showing its first entry.
    void choiceBoxesShowAStoredValueOutsideTheirList() {
        Program program(
            R"({"branch": "beta", "backup_locations": [{"type": "dropbox", "path": "", "enabled": true}]})");
        MainWindow* window = program.window;
        ModalWindows modals;
        window->switch_view("config");
        auto* branch = child<QComboBox>(window, "branch");
        QCOMPARE(branch->currentText(), QStringLiteral("beta"));
        QVERIFY(branch->findText(QStringLiteral("public")) >= 0);
        QCOMPARE(program.controller->vars().text("branch"), std::string("beta"));
        program.controller->_switch_layout("top_nav");
        QCOMPARE(child<QComboBox>(window, "branch")->currentText(), QStringLiteral("beta"));

        window->switch_view("backup");
        QString shown_type;
        modals.on_dialog = [&](QDialog* dialog) {
            shown_type = child<QComboBox>(dialog, "location_type")->currentText();
            QTest::mouseClick(child<QPushButton>(dialog, "dialog_save"), Qt::LeftButton);
        };
        QTest::mouseClick(child<QPushButton>(window, "backup_edit"), Qt::LeftButton);
        QCOMPARE(shown_type, QStringLiteral("dropbox"));
        QCOMPARE(child<QPlainTextEdit>(window, "backup_listbox")->toPlainText(),
                 QStringLiteral("✓ DROPBOX: "));
    }

    void backupLocationButtonsChangeTheListAndItsText() {
        Program program(R"({"backup_locations": []})");
        MainWindow* window = program.window;
        ModalWindows modals;
        window->switch_view("backup");
        auto* list = child<QPlainTextEdit>(window, "backup_listbox");
        QCOMPARE(list->toPlainText(), QString());

        QTest::mouseClick(child<QPushButton>(window, "backup_edit"), Qt::LeftButton);
        QCOMPARE(modals.boxes,
                 (std::vector<Box>{{QStringLiteral("提示"), QStringLiteral("请先选择一个位置")}}));

        const auto add = [&](const QString& type, const QString& path, bool enabled) {
            modals.on_dialog = [=](QDialog* dialog) {
                QCOMPARE(dialog->windowTitle(), QStringLiteral("备份位置"));
                child<QComboBox>(dialog, "location_type")->setCurrentText(type);
                retype(child<QLineEdit>(dialog, "location_path"), path);
                child<QCheckBox>(dialog, "location_enabled")->setChecked(enabled);
                QTest::mouseClick(child<QPushButton>(dialog, "dialog_save"), Qt::LeftButton);
            };
            QTest::mouseClick(child<QPushButton>(window, "backup_add"), Qt::LeftButton);
        };
        add(QStringLiteral("local"), QStringLiteral("/srv/backups"), true);
        add(QStringLiteral("ftp"), QStringLiteral("ftp.example.org"),
            false);  // only local and network keep a path
        QCOMPARE(list->toPlainText(), QStringLiteral("✓ LOCAL: /srv/backups\n✗ FTP: "));

        modals.on_dialog = [](QDialog* dialog) {
            QCOMPARE(child<QLineEdit>(dialog, "location_path")->text(), QStringLiteral("/srv/backups"));
            child<QComboBox>(dialog, "location_type")->setCurrentText(QStringLiteral("network"));
            retype(child<QLineEdit>(dialog, "location_path"), QStringLiteral("//nas/saves"));
            QTest::mouseClick(child<QPushButton>(dialog, "dialog_save"), Qt::LeftButton);
        };
        QTest::mouseClick(child<QPushButton>(window, "backup_edit"), Qt::LeftButton);
        QCOMPARE(list->toPlainText(), QStringLiteral("✓ NETWORK: //nas/saves\n✗ FTP: "));

        QTest::mouseClick(child<QPushButton>(window, "backup_delete"), Qt::LeftButton);
        QCOMPARE(list->toPlainText(), QStringLiteral("✗ FTP: "));
        // A rebuild fills the new text box from the list.
        program.controller->_switch_layout("top_nav");
        QCOMPARE(child<QPlainTextEdit>(window, "backup_listbox")->toPlainText(), QStringLiteral("✗ FTP: "));
    }

    void manualBackupRunsOnAWorkerAndTheBackupViewListsAndRestoresIt() {
        test::TempDir data;
        fs::create_directories(data / "install" / "server");
        fs::create_directories(data / "saves");
        test::write_bytes(data / "saves" / "world.sav", "save data");
        Json settings = {
            {"install_path", (data / "install").string()},
            {"save_game_path", (data / "saves").string()},
            {"enable_auto_backup", false},
            {"backup_locations",
             Json::array({{{"type", "local"}, {"path", (data / "backups").string()}, {"enabled", true}}})}};
        Program program(settings.dump());
        MainWindow* window = program.window;
        QPushButton* backup = button_with_text(window, QStringLiteral("💾 立即备份"));
        QVERIFY(backup->isEnabled());

        QTest::mouseClick(backup, Qt::LeftButton);
        QVERIFY(!backup->isEnabled());
        QTRY_VERIFY(backup->isEnabled());

        std::vector<fs::path> made;
        for (const auto& entry : fs::directory_iterator(data / "backups")) {
            made.push_back(entry.path());
        }
        QCOMPARE(made.size(), size_t{1});
        QVERIFY(made[0].filename().string().starts_with("velquarry_backup_"));
        QCOMPARE(test::read_bytes(made[0] / "SaveGames" / "world.sav"), std::string("save data"));
        QTRY_VERIFY(window->log_textbox()->toPlainText().contains(QStringLiteral("✅ 备份完成")));

        // The backup view lists it and puts it back.
        window->switch_view("backup");
        auto* records = child<QTreeWidget>(window, "backup_records");
        QTRY_COMPARE(records->topLevelItemCount(), 1);
        QCOMPARE(records->topLevelItem(0)->text(1), QString::fromStdString((data / "backups").string()));
        QCOMPARE(records->topLevelItem(0)->text(2), QStringLiteral("9 B"));
        test::write_bytes(data / "saves" / "world.sav", "newer data");
        ModalWindows modal;
        QTest::mouseClick(child<QPushButton>(window, "backup_restore"), Qt::LeftButton);
        QTRY_COMPARE(modal.boxes.size(), size_t{1});
        QCOMPARE(modal.boxes.back().second, QStringLiteral("请先选择一个备份"));

        modal.answer_yes = true;
        records->setCurrentItem(records->topLevelItem(0));
        QTest::mouseClick(child<QPushButton>(window, "backup_restore"), Qt::LeftButton);
        QTRY_COMPARE(modal.boxes.size(), size_t{3});
        QCOMPARE(modal.boxes[1].first, QStringLiteral("还原备份"));
        QCOMPARE(modal.boxes[2], std::pair(QStringLiteral("成功"), QStringLiteral("存档已还原")));
        QCOMPARE(test::read_bytes(data / "saves" / "world.sav"), std::string("save data"));
        // The safety backup joins the list.
        QTRY_COMPARE(records->topLevelItemCount(), 2);
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::SettingsViewsTest)
#include "settings_views_test.moc"
