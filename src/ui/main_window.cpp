#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QVBoxLayout>

#include "app/velquarry_server_controller.h"
#include "platform/paths.h"

namespace vq::ui {
namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

MainWindow::MainWindow(VelquarryServerController& controller) : controller_(controller) {}

void MainWindow::setup_window(const WindowSetup& setup) {
    setWindowTitle(qs(setup.title));
    QSize screen(1920, 1080);
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        screen = primary->size();
    }
    resize(std::min(1440, screen.width() - 40), std::min(920, screen.height() - 40));
    setMinimumSize(1000, 700);
    if (!setup.icon_file.empty()) {
        setWindowIcon(QIcon(qs(platform::path_to_utf8(setup.icon_file))));
    }
}

void MainWindow::build_ui() {
    // Everything from the previous build goes; nothing may hold on to its widgets.
    if (QWidget* old = takeCentralWidget()) {
        old->deleteLater();
    }
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(10, 10, 10, 10);

    // The server control buttons; they move into the header when it is built.
    auto* controls = new QHBoxLayout();
    start_btn_ = new QPushButton(QStringLiteral("▶ 启动"), central);
    stop_btn_ = new QPushButton(QStringLiteral("⏹ 停止"), central);
    restart_btn_ = new QPushButton(QStringLiteral("🔄 重启"), central);
    for (QPushButton* button : {start_btn_.data(), stop_btn_.data(), restart_btn_.data()}) {
        button->setMinimumHeight(32);
        controls->addWidget(button);
    }
    controls->addStretch(1);
    connect(start_btn_, &QPushButton::clicked, this, [this] { controller_.server().start_server(); });
    connect(stop_btn_, &QPushButton::clicked, this, [this] { controller_.server().request_stop_server(); });
    connect(restart_btn_, &QPushButton::clicked, this, [this] { controller_.server().restart_server(); });
    layout->addLayout(controls);
    set_server_controls(false);

    auto* caption = new QLabel(QStringLiteral("📝 运行日志"), central);
    QFont caption_font = caption->font();
    caption_font.setBold(true);
    caption_font.setPointSize(13);
    caption->setFont(caption_font);
    layout->addWidget(caption);

    log_textbox_ = new QPlainTextEdit(central);
    log_textbox_->setObjectName("log_textbox");
    log_textbox_->setReadOnly(true);
    log_textbox_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(log_textbox_, 1);
    setCentralWidget(central);

    append_log_lines(controller_.activity_log().take_lines_for_new_box(LOG_BOX_INITIAL_LINES));
}

void MainWindow::switch_view(const std::string& view_key) {
    current_view_ = view_key;
}

void MainWindow::update_labels(const std::vector<LabelUpdate>& updates) {
    for (const auto& update : updates) {
        status_texts_[update.key] = update.text;
    }
    const auto shown = [this](const char* key) {
        const auto it = status_texts_.find(key);
        return it == status_texts_.end() ? std::string("--") : it->second;
    };
    statusBar()->showMessage(qs("服务器: " + shown("server") + "    在线玩家: " + shown("players") +
                                "    CPU: " + shown("cpu") + "    内存: " + shown("mem")));
}

void MainWindow::append_log_lines(const std::vector<std::string>& lines) {
    if (log_textbox_ == nullptr || lines.empty()) {
        return;
    }
    QString text;
    for (const auto& line : lines) {
        if (!text.isEmpty()) {
            text += QLatin1Char('\n');
        }
        text += qs(line);
    }
    log_textbox_->appendPlainText(text);
    QScrollBar* bar = log_textbox_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void MainWindow::set_server_controls(bool running) {
    if (start_btn_ != nullptr) {
        start_btn_->setEnabled(!running);
    }
    if (stop_btn_ != nullptr) {
        stop_btn_->setEnabled(true);
    }
    if (restart_btn_ != nullptr) {
        restart_btn_->setEnabled(running);
    }
}

void MainWindow::show_message(MessageKind kind, const std::string& title, const std::string& text) {
    const auto icon = kind == MessageKind::Error     ? QMessageBox::Critical
                      : kind == MessageKind::Warning ? QMessageBox::Warning
                                                     : QMessageBox::Information;
    QMessageBox box(icon, qs(title), qs(text), QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

bool MainWindow::ask_yes_no(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Question, qs(title), qs(text), QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    return box.exec() == QMessageBox::Yes;
}

void MainWindow::show_window() {
    show();
    raise();
    activateWindow();
}

void MainWindow::quit() {
    QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    controller_.on_closing();
}

}  // namespace vq::ui
