#pragma once
// The main window: implements the View port for the controller. For now it holds the log box;
// the header, navigation and views are built here as they arrive.

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <map>
#include <string>

#include "app/view.h"

namespace vq {
class VelquarryServerController;
}

namespace vq::ui {

class MainWindow final : public QMainWindow, public View {
    Q_OBJECT

public:
    // Lines the log box shows when it is built; later lines are appended.
    static constexpr size_t LOG_BOX_INITIAL_LINES = 100;

    explicit MainWindow(VelquarryServerController& controller);

    void setup_window(const WindowSetup& setup) override;
    void build_ui() override;
    void switch_view(const std::string& view_key) override;
    void append_log_lines(const std::vector<std::string>& lines) override;
    // The temporary control buttons above the log box; they move into the header.
    void set_server_controls(bool running) override;
    // The other action buttons and the dashboard's labels arrive with the full window.
    void set_button_state(const std::string&, bool) override {}
    // Until the dashboard exists, the server state, players and load go to the status line.
    void update_labels(const std::vector<LabelUpdate>& updates) override;
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;
    void show_window() override;
    void quit() override;

    QPlainTextEdit* log_textbox() const { return log_textbox_; }
    QPushButton* start_btn() const { return start_btn_; }
    QPushButton* stop_btn() const { return stop_btn_; }
    QPushButton* restart_btn() const { return restart_btn_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    VelquarryServerController& controller_;
    QPointer<QPlainTextEdit> log_textbox_;
    QPointer<QPushButton> start_btn_;
    QPointer<QPushButton> stop_btn_;
    QPointer<QPushButton> restart_btn_;
    std::string current_view_ = "dashboard";
    std::map<std::string, std::string> status_texts_;  // label key → last text
};

}  // namespace vq::ui
