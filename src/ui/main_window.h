#pragma once
// The main window and the View the controller talks to: a fixed header with the control
// buttons, navigation on the left or at the top (from the theme's layout), and five views of
// which one is shown at a time. The whole content is rebuilt from nothing on a layout change;
// values typed into fields live in the form variables and survive that. A build makes the
// dashboard (the controls and the log) at once and every other view when it is first shown,
// which keeps them off the start; each view reads the program's state as it is built, and
// labels take the last text the program gave them.
//
// The window is made before the controller (whose concerns report to it from the start) and is
// attached to it once the controller is built; nothing is built before that. Every end of the
// program goes through quit(); the close button hides the window to the tray, or quits when
// there is no tray.

#include <QMainWindow>
#include <QPointer>
#include <QSystemTrayIcon>
#include <map>

#include "core/subscription.h"
#include "core/view.h"
#include "ui/widget_registry.h"

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QBoxLayout;

namespace vq {
class ThemeEngine;
class VelquarryServerController;
struct LayoutRecord;
}  // namespace vq

namespace vq::ui {

struct ViewKey {
    const char* key;
    const char* nav_text;
};
// The five views in build order, with their navigation texts.
inline constexpr ViewKey VIEWS[] = {
    {"dashboard", "📊 运行概览"}, {"config", "⚙️ 服务器配置"}, {"automation", "🤖 自动化任务"},
    {"backup", "💾 备份管理"},    {"about", "ℹ️ 关于"},
};

class MainWindow final : public QMainWindow, public View {
    Q_OBJECT

public:
    explicit MainWindow(ThemeEngine& theme);
    // Once, before the controller starts: the concerns the views show and the header's buttons
    // work on. The controller must outlive the window's content.
    void attach(VelquarryServerController& controller);

    void setup_window(const WindowSetup& setup) override;
    void set_window_title(const std::string& title) override;
    void show_update_dialog(const UpdateDialog& dialog) override;
    void build_ui() override;
    void switch_view(const std::string& view_key) override;
    std::string current_view() const override { return current_view_; }
    void append_log_lines(const std::vector<std::string>& lines) override;
    void set_server_controls(ServerControls state) override;
    void set_button_state(ButtonKey key, bool enabled) override;
    void set_button_tooltip(ButtonKey key, const std::string& text) override;
    void update_labels(const std::vector<LabelUpdate>& updates) override;
    void set_backup_locations_text(const std::string& text) override;
    void set_backup_list(const std::vector<BackupListRow>& rows) override;
    void show_message(MessageKind kind, const std::string& title, const std::string& text) override;
    void ask(const Question& question, std::function<void(bool yes)> on_answer) override;
    bool open_folder(const std::filesystem::path& folder) override;
    void show_window() override;
    void start_system_tray() override;
    void hide_to_tray() override;
    QSystemTrayIcon* tray_icon() const { return tray_icon_; }
    void quit() override;

    // For tests and the views.
    QPlainTextEdit* log_textbox() const { return registry_.log_textbox; }
    QPushButton* control_button(const std::string& name) const;  // "start", "stop", "restart"
    QPushButton* nav_button(const std::string& view_key) const;
    QWidget* content_frame(const std::string& view_key) const;
    QWidget* sidebar_frame() const { return sidebar_frame_; }
    QLabel* label(LabelKey key) const;
    WidgetRegistry& registry() { return registry_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_header(const LayoutRecord& layout);
    void build_sidebar(QBoxLayout* body, const LayoutRecord& layout);
    void build_top_nav(QBoxLayout* body, const LayoutRecord& layout);
    QPushButton* make_nav_button(QWidget* parent, const ViewKey& view, bool sidebar);
    QPushButton* make_delete_button(QWidget* parent, bool sidebar);
    void build_views();
    void build_view_content(const std::string& view_key);
    void show_label_update(QLabel* target, const LabelUpdate& update);
    void _apply_custom_colors_live();

    ThemeEngine& theme_;
    VelquarryServerController* controller_ = nullptr;
    WidgetRegistry registry_;
    std::string current_view_ = "dashboard";
    ServerControls server_controls_ = ServerControls::Stopped;

    QPointer<QSystemTrayIcon> tray_icon_;
    QPointer<QPushButton> start_btn_;
    QPointer<QPushButton> stop_btn_;
    QPointer<QPushButton> restart_btn_;
    QPointer<QWidget> sidebar_frame_;
    QPointer<QStackedWidget> content_container_;
    std::map<std::string, QPointer<QPushButton>> nav_buttons_;
    std::map<std::string, QPointer<QScrollArea>> content_frames_;  // empty until first shown
    std::map<LabelKey, LabelUpdate> label_values_;                 // the last text and tone per label
    Subscription taskbar_progress_;  // the taskbar button follows the long work (Windows)
};

}  // namespace vq::ui
