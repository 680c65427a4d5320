#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>
#include <cmath>
#include <optional>

#include "app/velquarry_server_controller.h"
#include "ui/style/appearance.h"
#include "ui/tray_icon.h"
#include "ui/views/dashboard_view.h"
#include "ui/widgets/view_parts.h"
#include "ui_program.h"

namespace vq::ui {
namespace {

// WCAG contrast ratio of two opaque colours.
double contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
               0.0722 * channel(color.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Counts the restyling a widget is told of: each re-polish under a style sheet sends a style
// change, and a new colour or font a palette or font change.
class RestyleCounter : public QObject {
public:
    explicit RestyleCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::StyleChange || type == QEvent::PaletteChange || type == QEvent::FontChange) {
            ++count;
        }
        return false;
    }
};

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void opensWithTitleSizeAndDashboard() {
        Program program;
        MainWindow* window = program.window;
        QCOMPARE(window->windowTitle(), QStringLiteral("Velquarry服务器管理器 v0.4.7"));
        QCOMPARE(window->minimumSize(), QSize(1000, 700));
        QVERIFY(window->sidebar_frame() != nullptr);
        QCOMPARE(window->nav_button("dashboard")->property("selected").toBool(), true);
        QCOMPARE(window->nav_button("config")->property("selected").toBool(), false);
        QCOMPARE(window->label(LabelKey::Server)->text(), QStringLiteral("检测中..."));
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#242424"));  // dark by default

        program.controller->activity_log().log_message("第一行");
        QTRY_VERIFY(window->log_textbox()->toPlainText().endsWith(QStringLiteral("] 第一行")));
    }

    // A question returns at once, without an event loop of its own: the box is window-modal (the
    // window takes no clicks meanwhile) and its answer comes back once, on the interface thread.
    void aQuestionDoesNotBlockAndAnswersOnce() {
        Program program;
        MainWindow* window = program.window;
        std::vector<bool> answers;
        window->ask({"还原备份", "确定吗？", true}, [&](bool yes) { answers.push_back(yes); });
        QVERIFY(answers.empty());
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->windowTitle(), QStringLiteral("还原备份"));
        QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("是"));
        QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("否"));
        box->button(QMessageBox::Yes)->click();
        QCOMPARE(answers, std::vector<bool>{true});

        window->ask({"SteamCMD", "未找到，是否下载?"}, [&](bool yes) { answers.push_back(yes); });
        QTRY_VERIFY((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr);
        QCOMPARE(box->icon(), QMessageBox::Question);
        box->reject();  // closed without a choice: a "no"
        QCOMPARE(answers, (std::vector<bool>{true, false}));
    }

    // A task posted while the object it runs on exists runs at the next turn of the loop; once
    // the object is gone the post says the task was dropped.
    void dispatcherSaysWhenATaskIsDropped() {
        auto* target = new QObject;
        QtDispatcher dispatcher(target);
        bool ran = false;
        QVERIFY(dispatcher.post([&ran] { ran = true; }));
        QTRY_VERIFY(ran);
        delete target;
        QVERIFY(!dispatcher.post([] {}));
    }

    void startsWithASettingsFileNestedTooDeeply() {
        // Valid JSON, but deeper than any settings file: it is moved aside and the program runs on.
        const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
        Program program(deep);
        QVERIFY(program.window->isVisible());
        QCOMPARE(program.window->label(LabelKey::Server)->text(), QStringLiteral("检测中..."));
        bool moved_aside = false;
        for (const auto& entry : std::filesystem::directory_iterator(program.dir.path())) {
            moved_aside |= entry.path().filename().string().starts_with("server_config.json.broken-") &&
                           test::read_bytes(entry.path()) == deep;
        }
        QVERIFY(moved_aside);
        QCOMPARE(program.controller->config().snapshot().size(), SETTINGS.size());  // a new file
    }

    void controlButtonsFollowTheServerAndSurviveARebuild() {
        Program program;
        MainWindow* window = program.window;
        QCOMPARE(window->control_button("start")->text(), QStringLiteral("▶ 启动"));
        QCOMPARE(window->control_button("stop")->text(), QStringLiteral("⏹ 停止"));
        QCOMPARE(window->control_button("restart")->text(), QStringLiteral("🔄 重启"));
        QVERIFY(window->control_button("start")->isEnabled());
        QVERIFY(window->control_button("stop")->isEnabled());
        QVERIFY(!window->control_button("restart")->isEnabled());

        window->set_server_controls(ServerControls::Running);
        QVERIFY(!window->control_button("start")->isEnabled());
        QVERIFY(window->control_button("restart")->isEnabled());
        program.controller->_switch_layout("top_nav");
        QVERIFY(!window->control_button("start")->isEnabled());
        QVERIFY(window->control_button("restart")->isEnabled());

        // During a restart only stop is available, also after a rebuild.
        window->set_server_controls(ServerControls::Restarting);
        program.controller->_switch_layout("sidebar");
        QVERIFY(!window->control_button("start")->isEnabled());
        QVERIFY(window->control_button("stop")->isEnabled());
        QVERIFY(!window->control_button("restart")->isEnabled());

        // So during a graceful stop: a second stop forces the end.
        window->set_server_controls(ServerControls::Running);
        window->set_server_controls(ServerControls::Stopping);
        QVERIFY(!window->control_button("start")->isEnabled());
        QVERIFY(window->control_button("stop")->isEnabled());
        QVERIFY(!window->control_button("restart")->isEnabled());
    }

    void layoutSwitchRebuildsAndShowsTheSameView() {
        Program program(R"({"layout_key": "grid"})");
        MainWindow* window = program.window;
        QVERIFY(window->sidebar_frame() != nullptr);  // unknown layout falls back to the sidebar
        for (int i = 1; i <= 150; ++i) {
            program.controller->activity_log().log_message("line " + std::to_string(i));
        }
        QCoreApplication::processEvents();
        window->switch_view("automation");

        program.controller->_switch_layout("top_nav");

        QVERIFY(window->sidebar_frame() == nullptr);
        QCOMPARE(window->current_view(), std::string("automation"));
        QCOMPARE(window->nav_button("automation")->property("selected").toBool(), true);
        QCOMPARE(window->nav_button("dashboard")->property("selected").toBool(), false);
        QStringList lines = window->log_textbox()->toPlainText().split('\n');
        QCOMPARE(lines.size(), 100);
        QVERIFY(lines.first().endsWith(QStringLiteral("] line 52")));  // the switch logs one line itself
        QVERIFY(lines.last().contains(QStringLiteral("布局已切换为: 顶部导航栏")));

        // A line logged after the rebuild follows at once, with no empty line between.
        program.controller->activity_log().log_message("after");
        QTRY_VERIFY(window->log_textbox()->toPlainText().endsWith(QStringLiteral("] after")));
        lines = window->log_textbox()->toPlainText().split('\n');
        QCOMPARE(lines.size(), 101);
        QVERIFY(!lines.contains(QString()));
    }

    void logBoxKeepsTheNewestLinesOnly() {
        Program program;
        MainWindow* window = program.window;
        std::vector<std::string> batch;
        for (int i = 1; i <= LOG_BOX_MAX_LINES + 250; ++i) {
            batch.push_back("line " + std::to_string(i));
        }
        window->append_log_lines(batch);
        window->append_log_lines({"last"});
        QPlainTextEdit* box = window->log_textbox();
        QCOMPARE(box->blockCount(), LOG_BOX_MAX_LINES);
        QCOMPARE(box->document()->firstBlock().text(), QStringLiteral("line 252"));
        QCOMPARE(box->document()->lastBlock().text(), QStringLiteral("last"));
    }

    void appearanceSwitchRestylesWithoutRebuilding() {
        Program program;
        MainWindow* window = program.window;
        QPlainTextEdit* box = window->log_textbox();
        program.controller->_switch_appearance("Light");
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#EBEBEB"));
        QCOMPARE(window->log_textbox(), box);
        program.controller->_switch_appearance("Dark");
        QCOMPARE(QApplication::palette().color(QPalette::Window), QColor("#242424"));
    }

    // Light appearance: captions, hints and placeholders keep a contrast of at least 4.5:1 on every
    // light background, and cards get a light border; the dark appearance keeps the design's
    // "gray" and the theme's card border. Scroll bars are styled in both.
    void lightAppearanceIsLegibleAndDarkKeepsItsColours() {
        Program program;
        MainWindow* window = program.window;
        for (const auto& view : VIEWS) {  // each view is built when first shown
            window->switch_view(view.key);
        }
        window->switch_view("dashboard");
        auto* placeholder_edit = new QLineEdit(window->log_textbox()->parentWidget());
        placeholder_edit->setPlaceholderText(QStringLiteral("提示"));
        const auto drawn = [](QWidget* widget, QPalette::ColorRole role) {
            widget->ensurePolished();
            return widget->palette().color(role);
        };
        const auto captions = [&] {
            std::vector<QLabel*> found;
            for (auto* label : window->findChildren<QLabel*>()) {
                if (label->property("vq").toString() == QStringLiteral("caption")) {
                    found.push_back(label);
                }
            }
            return found;
        };
        QFrame* card = nullptr;
        for (auto* frame : window->findChildren<QFrame*>()) {
            if (frame->property("vq").toString() == QStringLiteral("card")) {
                card = frame;
                break;
            }
        }
        QVERIFY(card != nullptr);
        const auto card_border = [&] {
            card->ensurePolished();
            return card->grab().toImage().pixelColor(card->width() / 2, 0);
        };

        // States set to the design's "gray" at run time (the timetable line, the status texts,
        // the build line): one before the switch, the others after it.
        const LabelKey gray_states[] = {LabelKey::Port,         LabelKey::ScheduleStatus,
                                        LabelKey::NextRestart,  LabelKey::RestartCountdown,
                                        LabelKey::ServerUpdate, LabelKey::WebStatus};
        window->update_labels({{LabelKey::Port, "关闭", Tone::Muted}});
        program.controller->_switch_appearance("Light");
        for (const LabelKey key : gray_states) {
            window->update_labels({{key, "--", Tone::Muted}});
        }
        QVERIFY(captions().size() >= 10);
        std::vector<QLabel*> legible = captions();
        for (const LabelKey key : gray_states) {
            QVERIFY2(window->label(key) != nullptr, label_key_name(key).data());
            legible.push_back(window->label(key));
        }
        for (QLabel* label : legible) {
            for (const char* background : {"#EBEBEB", "#DBDBDB", "#CFCFCF"}) {  // window, card, inner frame
                QVERIFY2(contrast(drawn(label, label->foregroundRole()), QColor(background)) >= 4.5,
                         qPrintable(label->objectName() + label->text()));
            }
        }
        // Another colour afterwards is drawn as given.
        window->update_labels({{LabelKey::Port, "开启", Tone::Good}});
        QCOMPARE(drawn(window->label(LabelKey::Port), window->label(LabelKey::Port)->foregroundRole()),
                 QColor("#10B981"));
        window->update_labels({{LabelKey::Port, "关闭", Tone::Muted}});
        QVERIFY(contrast(drawn(placeholder_edit, QPalette::PlaceholderText), QColor("#F9F9FA")) >= 4.5);
        QCOMPARE(card_border(), QColor("#A6A6A6"));

        program.controller->_switch_appearance("Dark");
        for (QLabel* label : captions()) {
            QCOMPARE(drawn(label, label->foregroundRole()), QColor("#BEBEBE"));
        }
        for (const LabelKey key : gray_states) {
            QCOMPARE(drawn(window->label(key), window->label(key)->foregroundRole()), QColor("#BEBEBE"));
        }
        QCOMPARE(card_border(), QColor(QString::fromStdString(program.theme.color("bg_card"))));
        // The dashboard's scroll bar: a grey handle on a clear track, not Fusion's white box.
        QScrollBar* bar = nullptr;
        for (auto* scroll_bar : window->findChildren<QScrollBar*>()) {
            if (scroll_bar->isVisibleTo(window) && scroll_bar->orientation() == Qt::Vertical &&
                scroll_bar->window() == window && scroll_bar->maximum() > 0 &&
                scroll_bar->parentWidget() != window->log_textbox()) {
                bar = scroll_bar;
            }
        }
        QVERIFY(bar != nullptr);
        const QImage image = bar->grab().toImage();
        QCOMPARE(image.pixelColor(image.width() / 2, 10), QColor("#4A4D50"));
        for (int y = 0; y < image.height(); ++y) {
            QVERIFY(image.pixelColor(image.width() / 2, y).lightness() < 200);
        }
    }

    // A view is built when it is first shown (and again after a layout switch); its labels then
    // show the last text the program gave them, with the last colour it gave.
    void viewsBuiltLaterShowTheLabelTextsGivenBefore() {
        Program program;
        MainWindow* window = program.window;
        QVERIFY(window->label(LabelKey::RemoteVersion) == nullptr);
        window->update_labels({{LabelKey::RemoteVersion, "检查中...", Tone::Good}});
        window->update_labels({{LabelKey::RemoteVersion, "最新版本: v9.9.9", std::nullopt},
                               {LabelKey::Cpu, "42.0%", std::nullopt}});

        window->switch_view("about");
        QLabel* remote = window->label(LabelKey::RemoteVersion);
        QVERIFY(remote != nullptr && remote->isVisibleTo(window));
        QCOMPARE(remote->text(), QStringLiteral("最新版本: v9.9.9"));
        QVERIFY(remote->styleSheet().contains(QStringLiteral("#10B981")));
        QVERIFY(remote->styleSheet().contains(QStringLiteral("font-size: 11px")));

        program.controller->_switch_layout("top_nav");
        QCOMPARE(window->current_view(), std::string("about"));
        QCOMPARE(window->label(LabelKey::RemoteVersion)->text(), QStringLiteral("最新版本: v9.9.9"));
        QCOMPARE(window->label(LabelKey::Cpu)->text(), QStringLiteral("42.0%"));
    }

    void labelUpdatesAndButtonStatesIgnoreUnknownKeys() {
        Program program;
        MainWindow* window = program.window;
        // The about view's label is not built yet: its update waits for it.
        window->update_labels({{LabelKey::Server, "运行中", Tone::Good},
                               {LabelKey::RemoteVersion, "x", std::nullopt},
                               {LabelKey::Cpu, "12.5%", std::nullopt}});
        QCOMPARE(window->label(LabelKey::Server)->text(), QStringLiteral("运行中"));
        QVERIFY(window->label(LabelKey::Server)->styleSheet().contains(QStringLiteral("#10B981")));
        QVERIFY(window->label(LabelKey::Server)->styleSheet().contains(QStringLiteral("font-size: 22px")));
        QCOMPARE(window->label(LabelKey::Cpu)->text(), QStringLiteral("12.5%"));

        // The colour drawn, not the name given: X11 greys as X11 defines them (Qt's "gray" would
        // be #808080).
        const std::pair<const char*, const char*> colors[] = {
            {"gray", "#BEBEBE"}, {"gray25", "#404040"}, {"gray75", "#BFBFBF"}, {"#10B981", "#10B981"}};
        QLabel* port = window->label(LabelKey::Port);
        for (const auto& [given, drawn] : colors) {
            set_label_color(port, given);
            port->ensurePolished();
            QCOMPARE(port->palette().color(port->foregroundRole()), QColor(drawn));
        }
        // The tones as the default theme draws them in the dark appearance; Normal gives the label
        // back the plain text colour it had before.
        const QColor plain = window->label(LabelKey::Players)->palette().color(QPalette::WindowText);
        const std::pair<Tone, QColor> tones[] = {{Tone::Muted, QColor("#BEBEBE")},
                                                 {Tone::Good, QColor("#10B981")},
                                                 {Tone::Warning, QColor("#F59E0B")},
                                                 {Tone::Bad, QColor("#EF4444")},
                                                 {Tone::Accent, QColor("#3B82F6")},
                                                 {Tone::Muted, QColor("#BEBEBE")},
                                                 {Tone::Normal, plain}};
        for (const auto& [tone, drawn] : tones) {
            window->update_labels({{LabelKey::Port, "关闭", tone}});
            port->ensurePolished();
            QCOMPARE(port->palette().color(port->foregroundRole()), drawn);
        }
        auto& buttons = window->registry().action_buttons;
        QVERIFY(buttons.contains(ButtonKey::Install));
        QVERIFY(buttons.size() >= 2);
        for (auto& [key, button] : buttons) {
            window->set_button_state(key, false);
            QVERIFY2(!button->isEnabled(), button_key_name(key).data());
        }
        QVERIFY(!buttons.contains(ButtonKey::RestoreBackup));      // the backup view is not built
        window->set_button_state(ButtonKey::RestoreBackup, true);  // changes no registered button
        for (auto& [key, button] : buttons) {
            QVERIFY2(!button->isEnabled(), button_key_name(key).data());
        }
        window->set_button_state(ButtonKey::Install, true);
        for (auto& [key, button] : buttons) {
            QCOMPARE(button->isEnabled(), key == ButtonKey::Install);
        }
    }

    void aToneGivenAgainRestylesNothing() {
        Program program;
        MainWindow* window = program.window;
        QLabel* port = window->label(LabelKey::Port);
        port->ensurePolished();  // as on the shown window, where a new style sheet re-polishes
        RestyleCounter counter(port);
        const Tone tones[] = {Tone::Muted, Tone::Good,  Tone::Good,   Tone::Normal, Tone::Normal,
                              Tone::Muted, Tone::Muted, Tone::Accent, Tone::Normal};
        std::optional<Tone> previous;
        for (const Tone tone : tones) {
            const int before = counter.count;
            window->update_labels({{LabelKey::Port, "关闭", tone}});
            port->ensurePolished();
            const QColor drawn = port->palette().color(port->foregroundRole());
            if (previous == tone) {
                QCOMPARE(counter.count, before);  // the same tone again: nothing to redo
            } else if (previous) {
                QVERIFY(counter.count > before);  // a new tone is seen
            }
            // Given once more, the tone leaves the colour as it was.
            window->update_labels({{LabelKey::Port, "关闭", tone}});
            port->ensurePolished();
            QCOMPARE(port->palette().color(port->foregroundRole()), drawn);
            previous = tone;
        }
    }

    void trayImageFromTheIconOrTheDrawnHouse() {
        test::TempDir dir;
        ThemeEngine theme;
        theme.colors = {{"primary", "#112233"}, {"success", "#445566"}};
        const QImage house = create_tray_icon(dir / "icon_256.png", theme);
        QCOMPARE(house.size(), QSize(64, 64));
        QCOMPARE(house.pixelColor(2, 2), QColor(255, 255, 255));
        QCOMPARE(house.pixelColor(32, 35), QColor("#445566"));  // walls
        QCOMPARE(house.pixelColor(32, 16), QColor("#112233"));  // roof
        QCOMPARE(house.pixelColor(10, 35), QColor("#065F46"));  // wall outline

        QImage big(256, 256, QImage::Format_ARGB32);
        big.fill(QColor("#FF8800"));
        QVERIFY(big.save(QString::fromStdString((dir / "icon_256.png").string())));
        const QImage scaled = create_tray_icon(dir / "icon_256.png", theme);
        QCOMPARE(scaled.size(), QSize(64, 64));
        QCOMPARE(scaled.pixelColor(32, 32), QColor("#FF8800"));
    }

    // Kept last: it ends the running event loop.
    // The web card's API key: made with the chosen kind, shown once in a dialog (the file keeps
    // only its hash), and revoked by one button.
    void webCardMakesShowsOnceAndRevokesAnApiKey() {
        Program program;
        QWidget* window = program.window;
        auto* state = window->findChild<QLabel*>("web_api_key_state");
        auto* revoke = window->findChild<QPushButton*>("web_api_key_revoke");
        QVERIFY(state != nullptr && revoke != nullptr);
        QCOMPARE(state->text(), QStringLiteral("未创建"));
        QVERIFY(!revoke->isEnabled());

        window->findChild<QComboBox*>("web_api_key_access")->setCurrentIndex(1);
        window->findChild<QPushButton*>("web_api_key_create")->click();
        QTRY_VERIFY(window->findChild<QDialog*>("api_key_dialog") != nullptr);
        auto* dialog = window->findChild<QDialog*>("api_key_dialog");
        auto* field = dialog->findChild<QLineEdit*>("api_key_text");
        const QString key = field->text();
        QVERIFY(key.startsWith(QStringLiteral("vqk_")));
        QCOMPARE(state->text(), QStringLiteral("已创建（可控制服务器）"));
        QVERIFY(revoke->isEnabled());
        const std::string file = test::read_bytes(program.dir / "server_config.json");
        QVERIFY(file.find(key.toStdString()) == std::string::npos);
        QVERIFY(file.find("\"web_api_key_access\": \"control\"") != std::string::npos);
        dialog->findChild<QPushButton*>("api_key_copy")->click();
        QCOMPARE(QApplication::clipboard()->text(), key);
        dialog->findChild<QPushButton*>("api_key_close")->click();
        QVERIFY(field->text().isEmpty());

        revoke->click();
        QCOMPARE(state->text(), QStringLiteral("未创建"));
        QVERIFY(!revoke->isEnabled());
        QVERIFY(test::read_bytes(program.dir / "server_config.json").find("\"web_api_key\": \"\"") !=
                std::string::npos);
    }

    void closingWithoutANotificationAreaEndsTheProgram() {
        Program program;
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());  // the offscreen platform has none
        QEventLoop loop;
        QTimer::singleShot(0, program.window, [&] { program.window->close(); });
        QTimer::singleShot(5000, &loop, [&] { loop.exit(7); });
        QCOMPARE(loop.exec(), 0);  // ended by the program quitting, not by the time-out
        QVERIFY(program.window->tray_icon() == nullptr);
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::MainWindowTest)
#include "main_window_test.moc"
