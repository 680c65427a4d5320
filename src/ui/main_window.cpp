/*
 * Puts the program's window together and carries the controller's news to the widgets. attach()
 * has to come before build_ui(), which makes the header, the navigation and an empty page for each
 * view; switch_view() fills a page when it is first shown. Updates look their widget up through
 * pointers that may be null and skip it if it is missing, while label texts are also kept in
 * label_values_ for views built later. Closing the window leads to the tray or, without one, to
 * quit().
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "app/velquarry_server_controller.h"
#include "platform/paths.h"
#include "ui/dialogs/update_dialogs.h"
#include "ui/style/appearance.h"
#include "ui/style/colors.h"
#include "ui/taskbar_progress.h"
#include "ui/tray_icon.h"
#include "ui/views/about_view.h"
#include "ui/views/dashboard_view.h"
#include "ui/views/settings_views.h"
#include "ui/widgets/view_parts.h"

namespace vq::ui {
namespace {

QLabel* sized_label(const QString& text, int size, QWidget* parent, TextWeight weight = TextWeight::Normal) {
    auto* label = new QLabel(text, parent);
    set_text_size(label, size, weight);
    return label;
}

// Style sheet rules that select on a property are evaluated when a widget is polished, so after a
// property change it is unpolished and polished again to take on the new look.
void restyle(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

}  // namespace

// Only the theme is bound here, by reference, so it has to outlive the window; the controller
// comes later through attach().
MainWindow::MainWindow(ThemeEngine& theme) : theme_(theme) {}

void MainWindow::setup_window(const WindowSetup& setup) {
    setWindowTitle(qs(setup.title));
    QSize screen(1920, 1080);
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screen = primary->size();
    }
    // At most 1440 x 920, with 40 pixels to spare on smaller screens: 1920 x 1080 gives the full
    // size, 1366 x 768 gives 1326 x 728.
    resize(std::min(1440, screen.width() - 40), std::min(920, screen.height() - 40));
    setMinimumSize(1000, 700);
    if (!setup.icon_file.empty()) {
        setWindowIcon(QIcon(qs(platform::path_to_utf8(setup.icon_file))));
    }
}

void MainWindow::set_window_title(const std::string& title) {
    setWindowTitle(qs(title));
}

void MainWindow::show_update_dialog(const UpdateDialog& dialog) {
    open_update_dialog(this, dialog);
}

// Has to run before build_ui(), which reads the version, the server and the views' models through
// controller_. Only the pointer is kept, so the controller must live as long as the window's
// handlers can run.
void MainWindow::attach(VelquarryServerController& controller) {
    controller_ = &controller;
    taskbar_progress_ =
        show_progress_on_taskbar([this] { return reinterpret_cast<void*>(winId()); }, controller.progress());
}

// Can be called again, for instance after a change of layout: it drops the widgets and builds new
// ones from the theme's layout record. label_values_ and server_controls_ are not reset, which is
// how the new widgets get their earlier state back. No navigation button is marked here; that is
// left to switch_view().
void MainWindow::build_ui() {
    // Everything from the previous build goes; the registries forget its widgets. The old
    // content is deleted later (a rebuild may be asked for by one of its own widgets) and stays
    // a hidden child meanwhile, so that it never outlives the window.
    if (QWidget* old = takeCentralWidget()) {
        old->setParent(this);
        old->hide();
        old->deleteLater();
    }
    nav_buttons_.clear();
    content_frames_.clear();
    registry_.clear_build();
    const LayoutRecord& layout = theme_.layout();

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_header(layout));

    auto* body = transparent_frame(central);
    // Any position other than "left" gives the bar on top.
    const bool sidebar = layout.sidebar_pos == "left";
    QBoxLayout* body_layout =
        sidebar ? static_cast<QBoxLayout*>(new QHBoxLayout(body)) : new QVBoxLayout(body);
    body_layout->setContentsMargins(10, 0, 10, 10);
    body_layout->setSpacing(0);
    column->addWidget(body, 1);

    content_container_ = new QStackedWidget(body);
    content_container_->setObjectName("content_container");
    // The navigation is added to the body before the container, so that it lies left of it or
    // above it. The container exists already but is added last, with the stretch that gives it the
    // remaining room.
    if (sidebar) {
        build_sidebar(body_layout, layout);
        content_container_->setContentsMargins(10, 10, 0, 10);
    } else {
        build_top_nav(body_layout, layout);
        content_container_->setContentsMargins(0, 10, 0, 0);
    }
    body_layout->addWidget(content_container_, 1);
    setCentralWidget(central);

    build_views();
    _apply_custom_colors_live();
}

QWidget* MainWindow::build_header(const LayoutRecord&) {
    auto* header = new QFrame;
    header->setObjectName("header");
    set_style_role(header, role::PANEL);
    header->setFixedHeight(60);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);

    row->addWidget(sized_label(QStringLiteral("🏭"), 22, header));
    row->addSpacing(8);
    row->addWidget(sized_label(qs(PROGRAM_NAME), 18, header, TextWeight::Bold));
    row->addSpacing(12);
    auto* version = sized_label(qs(controller_->local_version()), 10, header);
    version->setTextFormat(Qt::PlainText);  // the version text came from the update server
    set_style_role(version, role::CAPTION);
    version->setContentsMargins(0, 10, 0, 0);
    version->setObjectName("version_label");
    row->addWidget(version);
    row->addStretch(1);

    // None of them blocks: a stop ends the processes on a worker.
    ServerSupervisor& server = controller_->server();
    struct ControlSpec {
        QPointer<QPushButton>* field;
        const char* text;
        const char* style_role;
        std::function<void()> command;
    };
    const ControlSpec controls[] = {
        {&start_btn_, "▶ 启动", role::START_BUTTON, [&server] { server.start_server(); }},
        {&stop_btn_, "⏹ 停止", role::STOP_BUTTON, [&server] { server.request_stop_server(); }},
        {&restart_btn_, "🔄 重启", role::RESTART_BUTTON, [&server] { server.restart_server(); }},
    };
    for (const auto& spec : controls) {
        auto* button = new QPushButton(QString::fromUtf8(spec.text), header);
        set_style_role(button, spec.style_role);
        button->setFixedSize(90, 34);
        // The connection holds its own copy of the command, so the local array may go. The server
        // it refers to comes from the controller and must outlive the button.
        connect(button, &QPushButton::clicked, this, spec.command);
        row->addSpacing(4);
        row->addWidget(button);
        row->addSpacing(4);
        *spec.field = button;
    }
    // Keeps the control group clear of the window's right edge.
    row->addSpacing(20);
    // The buttons are new and therefore enabled, so the last known state is applied to them;
    // without this a rebuild would offer start and restart whatever the server is doing.
    set_server_controls(server_controls_);
    return header;
}

QPushButton* MainWindow::make_nav_button(QWidget* parent, const ViewKey& view, bool sidebar) {
    auto* button = new QPushButton(QString::fromUtf8(view.nav_text), parent);
    set_style_role(button, role::NAV_BUTTON);
    button->setFixedHeight(sidebar ? 40 : 36);
    button->setStyleSheet(sidebar ? QStringLiteral("text-align: left; padding-left: 12px; font-size: 12px;")
                                  : QStringLiteral("padding: 0px 14px; font-size: 12px;"));
    const std::string key = view.key;
    connect(button, &QPushButton::clicked, this, [this, key] { switch_view(key); });
    nav_buttons_[key] = button;
    return button;
}

QPushButton* MainWindow::make_delete_button(QWidget* parent, bool sidebar) {
    auto* button = new QPushButton(QStringLiteral("🗑️ 删除服务器"), parent);
    set_style_role(button, role::DELETE_BUTTON);
    button->setObjectName("delete_button");
    button->setFixedHeight(34);
    button->setStyleSheet(sidebar ? QStringLiteral("text-align: left; padding-left: 12px; font-size: 11px;")
                                  : QStringLiteral("padding: 0px 14px; font-size: 11px;"));
    ServerInstaller& installer = controller_->installation().installer();
    connect(button, &QPushButton::clicked, this, [&installer] { installer.delete_server_confirm(); });
    return button;
}

void MainWindow::build_sidebar(QBoxLayout* body, const LayoutRecord&) {
    auto* sidebar = new QFrame;
    set_style_role(sidebar, role::PANEL);
    sidebar->setObjectName("sidebar_frame");
    sidebar->setFixedWidth(200);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(8, 16, 8, 16);
    column->setSpacing(4);
    auto* caption = sized_label(QStringLiteral("导航菜单"), 10, sidebar);
    set_style_role(caption, role::CAPTION);
    caption->setContentsMargins(8, 0, 8, 1);
    column->addWidget(caption);
    for (const auto& view : VIEWS) {
        column->addWidget(make_nav_button(sidebar, view, true));
    }
    column->addStretch(1);
    column->addWidget(make_delete_button(sidebar, true));

    // The layout around the sidebar adds 10 pixels above and below, the same as the content
    // container's margins in this arrangement, so both begin and end at the same height.
    auto* holder = new QVBoxLayout;
    holder->setContentsMargins(0, 10, 0, 10);
    holder->addWidget(sidebar);
    body->addLayout(holder);
    sidebar_frame_ = sidebar;
}

void MainWindow::build_top_nav(QBoxLayout* body, const LayoutRecord&) {
    auto* bar = new QFrame;
    set_style_role(bar, role::PANEL);
    bar->setObjectName("top_nav_frame");
    bar->setFixedHeight(50);
    auto* row = new QHBoxLayout(bar);
    // 7 pixels above and below leave 36 of the bar's 50, which is the height make_nav_button()
    // gives its buttons here. A change to one of these numbers needs the others changed too.
    row->setContentsMargins(6, 7, 8, 7);
    row->setSpacing(12);
    for (const auto& view : VIEWS) {
        row->addWidget(make_nav_button(bar, view, false));
    }
    row->addStretch(1);
    row->addWidget(make_delete_button(bar, false));
    body->addWidget(bar);
    // There is no sidebar in this layout, and a rebuild coming from the other one must not leave
    // the old frame's address here.
    sidebar_frame_ = nullptr;
}

void MainWindow::build_views() {
    for (const auto& view : VIEWS) {
        // An empty scroll area per view lets content_frames_ know each key at once; the missing
        // inner widget is what marks a page as not yet built.
        auto* scroll = new QScrollArea(content_container_);
        scroll->setObjectName(QString::fromUtf8(view.key) + "_view");
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        content_container_->addWidget(scroll);
        content_frames_[view.key] = scroll;
    }
    // The dashboard holds the log box and the buttons of work that may be running: it is always
    // there. The others wait until they are shown.
    build_view_content("dashboard");
}

void MainWindow::build_view_content(const std::string& view_key) {
    const auto frame = content_frames_.find(view_key);
    // Returns for an unknown key, for a frame already destroyed and for a page that has its
    // content, so switch_view() can call this on every change.
    if (frame == content_frames_.end() || !frame->second || frame->second->widget() != nullptr) {
        return;
    }
    // A copy taken before the builders run; comparing with it below shows which labels this view
    // has added.
    const auto labels_before = registry_.labels;
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(12);
    // In place before it is filled: the scroll area measures the widget it is given, and a
    // filled one had all its texts laid out in the unstyled font, to be laid out again in the
    // style sheet's sizes when the view is first shown.
    frame->second->setWidget(inner);
    VelquarryServerController& controller = *controller_;
    const SettingsForm form{controller.vars(), controller.day_vars(),
                            [&controller] { controller.save_settings(); }};
    // A key without a branch here still gets its inner widget, holding just the stretch.
    if (view_key == "dashboard") {
        const DashboardParts parts{
            theme_,
            controller.config(),
            controller.activity_log(),
            controller.installation(),
            controller.backups(),
            controller.web_host(),
            controller.history(),
            controller.progress(),
            [&controller](const std::string& key) { controller._switch_layout(key); },
            [&controller](const std::string& mode) { controller._switch_appearance(mode); },
            [&controller] { controller.open_save_directory(); },
        };
        build_dashboard_view(layout, parts, registry_);
    } else if (view_key == "config") {
        build_config_view(layout, form);
    } else if (view_key == "automation") {
        build_automation_view(layout, form, controller.timetable(),
                              [&notifier = controller.notifier()](WebhookTarget target, auto answer) {
                                  notifier.send_test(std::move(target), std::move(answer));
                              });
    } else if (view_key == "backup") {
        build_backup_view(layout, form, controller.backup_locations(), controller.backup_records(),
                          registry_);
    } else if (view_key == "about") {
        build_about_view(layout, controller.local_version(), controller.update_checker(),
                         controller.update_installer(), registry_);
    }
    layout->addStretch(1);
    // What the program said to this view's labels before they existed.
    for (const auto& [key, target] : registry_.labels) {
        const auto before = labels_before.find(key);
        const auto value = label_values_.find(key);
        // Only labels that this build added or replaced are filled in, each from what is kept for
        // its key. A label set to "A" and then to "B" before its view existed shows "B".
        if (target && value != label_values_.end() &&
            (before == labels_before.end() || before->second != target)) {
            show_label_update(target, value->second);
        }
    }
}

void MainWindow::_apply_custom_colors_live() {
    // Control buttons, the next-backup label and the card borders take their theme colours
    // from the style sheet, which is rebuilt from the current theme here.
    theme_.apply();
}

// Marks one button and clears the others, since each gets the result of the comparison as its
// property. A key that matches nothing clears them all and leaves the current page in place.
void MainWindow::switch_view(const std::string& view_key) {
    current_view_ = view_key;
    for (auto& [key, button] : nav_buttons_) {
        if (button) {
            button->setProperty("selected", key == view_key);
            restyle(button);
        }
    }
    build_view_content(view_key);
    const auto frame = content_frames_.find(view_key);
    if (frame != content_frames_.end() && frame->second && content_container_) {
        content_container_->setCurrentWidget(frame->second);
    }
}

// Lines that come while there is no log box are dropped. Otherwise they are joined and added in
// one call, "a" and "b" as "a\nb"; appendPlainText() starts a new paragraph by itself, so no line
// break is needed at the end.
void MainWindow::append_log_lines(const std::vector<std::string>& lines) {
    QPlainTextEdit* box = registry_.log_textbox;
    if (box == nullptr || lines.empty()) {
        return;
    }
    QString text;
    for (const auto& line : lines) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += qs(line);
    }
    box->appendPlainText(text);
    // Jumps to the newest line, also when the user had scrolled up.
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

// The state is stored even when no buttons exist, for build_header() to apply later. Start is
// enabled only in Stopped and restart only in Running, so any other state disables both; stop
// stays enabled throughout.
void MainWindow::set_server_controls(ServerControls state) {
    server_controls_ = state;
    if (start_btn_) {
        start_btn_->setEnabled(state == ServerControls::Stopped);
    }
    if (stop_btn_) {
        stop_btn_->setEnabled(true);
    }
    if (restart_btn_) {
        restart_btn_->setEnabled(state == ServerControls::Running);
    }
}

// Unlike a label's text, the state is not kept: a button that isn't registered at this moment
// misses it.
void MainWindow::set_button_state(ButtonKey key, bool enabled) {
    const auto it = registry_.action_buttons.find(key);
    if (it != registry_.action_buttons.end() && it->second) {
        it->second->setEnabled(enabled);
    }
}

void MainWindow::set_button_tooltip(ButtonKey key, const std::string& text) {
    const auto it = registry_.action_buttons.find(key);
    if (it != registry_.action_buttons.end() && it->second) {
        it->second->setToolTip(QString::fromStdString(text));
    }
}

void MainWindow::update_labels(const std::vector<LabelUpdate>& updates) {
    for (const auto& update : updates) {
        // Kept for a view built later; a text-only update keeps the tone given before.
        const auto [kept, added] = label_values_.try_emplace(update.key, update);
        // An update with text "A" and a tone, followed by "B" without one, is kept as "B" with the
        // first tone, so a view built later looks as if it had seen both.
        if (!added) {
            kept->second.text = update.text;
            if (update.tone) {
                kept->second.tone = update.tone;
            }
        }
        if (QLabel* target = label(update.key)) {
            show_label_update(target, update);
        }
    }
}

void MainWindow::show_label_update(QLabel* target, const LabelUpdate& update) {
    target->setText(qs(update.text));
    // Without a tone the label keeps the colour it has.
    if (update.tone) {
        set_label_tone(target, *update.tone, theme_);
    }
}

void MainWindow::set_backup_locations_text(const std::string& text) {
    if (registry_.backup_listbox) {
        registry_.backup_listbox->setPlainText(qs(text));
    }
}

void MainWindow::set_backup_list(const std::vector<BackupListRow>& rows) {
    QTreeWidget* list = registry_.backup_records;
    if (list == nullptr) {
        return;
    }
    list->clear();
    for (const auto& row : rows) {
        // Passing the list to the constructor appends the item and makes the list its owner;
        // clear() above deleted the items of the previous call.
        new QTreeWidgetItem(list, {qs(row.time), qs(row.location), qs(row.size)});
    }
}

// Null both for a key that no view has registered yet and for a label already destroyed, so
// callers have to test the result.
QLabel* MainWindow::label(LabelKey key) const {
    const auto it = registry_.labels.find(key);
    return it != registry_.labels.end() ? it->second.data() : nullptr;
}

QPushButton* MainWindow::control_button(const std::string& name) const {
    // Any name but "start" and "stop" gives the restart button.
    return name == "start" ? start_btn_.data() : name == "stop" ? stop_btn_.data() : restart_btn_.data();
}

QPushButton* MainWindow::nav_button(const std::string& view_key) const {
    const auto it = nav_buttons_.find(view_key);
    return it != nav_buttons_.end() ? it->second.data() : nullptr;
}

QWidget* MainWindow::content_frame(const std::string& view_key) const {
    const auto it = content_frames_.find(view_key);
    return it != content_frames_.end() ? it->second.data() : nullptr;
}

// Blocks in a nested event loop until the box is closed, so timers and signals go on being handled
// before it returns; ask() avoids that.
void MainWindow::show_message(MessageKind kind, const std::string& title, const std::string& text) {
    const auto icon = kind == MessageKind::Error     ? QMessageBox::Critical
                      : kind == MessageKind::Warning ? QMessageBox::Warning
                                                     : QMessageBox::Information;
    QMessageBox box(icon, qs(title), qs(text), QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

void MainWindow::ask(const Question& question, std::function<void(bool yes)> on_answer) {
    // Window-modal and opened, not executed: the window takes no input while the box is up, but
    // no event loop runs nested inside the caller; the answer comes back through on_answer.
    auto* box =
        new QMessageBox(question.warning ? QMessageBox::Warning : QMessageBox::Question, qs(question.title),
                        qs(question.text), QMessageBox::Yes | QMessageBox::No, this);
    box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box->button(QMessageBox::No)->setText(QStringLiteral("否"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Any result other than Yes, such as the one from Escape, counts as no. The callback is taken
    // out before it is called, so it can run only once.
    QObject::connect(box, &QDialog::finished, box, [on_answer = std::move(on_answer)](int result) mutable {
        if (on_answer) {
            std::exchange(on_answer, nullptr)(result == QMessageBox::Yes);
        }
    });
    box->open();
}

bool MainWindow::open_folder(const std::filesystem::path& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(qs(platform::path_to_utf8(folder))));
}

void MainWindow::show_window() {
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::start_system_tray() {
    // The icon is created once and not shown yet. Without a system tray tray_icon_ stays null,
    // which hide_to_tray() takes as the sign to quit instead.
    if (tray_icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) {
        return;
    }
    auto* tray = new QSystemTrayIcon(
        QIcon(QPixmap::fromImage(create_tray_icon(controller_->icon_base_path(), theme_))), this);
    tray->setObjectName("VQ Server");
    // The tray icon doesn't take ownership of its menu, so the window is made the parent.
    auto* menu = new QMenu(this);
    connect(menu->addAction(QStringLiteral("打开")), &QAction::triggered, this, [this] {
        // The window comes up before the icon goes, so there is no moment with neither on the
        // screen.
        show_window();
        if (tray_icon_) {
            tray_icon_->hide();
        }
    });
    connect(menu->addAction(QStringLiteral("退出")), &QAction::triggered, this, [this] { quit(); });
    tray->setContextMenu(menu);
    tray_icon_ = tray;
}

void MainWindow::hide_to_tray() {
    if (tray_icon_) {
        hide();
        tray_icon_->show();
    } else {
        quit();
    }
}

// The one way the program ends: the tray's "退出", the close button without a tray, and the
// start of a freshly installed version.
void MainWindow::quit() {
    // Taken down before the exit, so that no dead icon is left in the tray.
    if (tray_icon_) {
        tray_icon_->hide();
    }
    // exit(), not quit(): it ends every running event loop, also a modal one.
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The event is refused in both cases: the window is either hidden or left to quit(), so Qt
    // doesn't close it on its own.
    event->ignore();
    hide_to_tray();
}

}  // namespace vq::ui
