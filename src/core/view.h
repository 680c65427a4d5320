#pragma once
// What the concerns need the interface to show. The Qt main window implements it; tests use a
// recording fake. Every method runs on the interface thread only (other threads post).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

enum class MessageKind { Info, Warning, Error };

enum class ServerControls { Stopped, Running, Restarting, Stopping };

// The labels the program changes after a build. A view registers the ones it shows; an update
// for a label that is not built at the moment is kept for when it is.
enum class LabelKey {
    // The dashboard's metric cards.
    Server,
    Cpu,
    Mem,
    Port,
    Players,
    Phase,
    Duration,
    Milestone,
    TechTier,
    // The dashboard's other status lines.
    PlayerList,
    NextBackup,
    ScheduleStatus,
    NextRestart,
    RestartCountdown,
    WebStatus,
    ServerBuild,
    ServerUpdate,
    // The about view's newest program version.
    RemoteVersion,
};

// The action buttons that work running elsewhere turns off and on again.
enum class ButtonKey {
    Install,
    Steamcmd,
    Backup,
    CheckServerUpdate,
    CheckUpdate,
    RestoreBackup,
};

// What a text means, not how it looks: the interface picks the colour of each tone from the
// theme and the appearance. Normal is the plain text colour; Muted says nothing is going on
// (the caption grey); Accent marks the next planned moment (the theme's primary colour).
enum class Tone { Normal, Muted, Good, Warning, Bad, Accent };

// Stable lower-case names ("server", "check_server_update", …) for widget names, logs and tests.
std::string_view label_key_name(LabelKey key);
std::string_view button_key_name(ButtonKey key);

// New text for a label, with its tone; no tone keeps the label's current colour.
struct LabelUpdate {
    LabelKey key;
    std::string text;
    std::optional<Tone> tone;
};

// A yes/no question to the user.
struct Question {
    std::string title;
    std::string text;
    // A warning icon instead of the question mark, for steps that cannot be undone.
    bool warning = false;
};

struct WindowSetup {
    std::string title;
    // Window icon; set only when the file exists.
    std::filesystem::path icon_file;
};

// One row of the backup view's list of backups.
struct BackupListRow {
    std::string time;      // "2026-03-07 18:30:00"
    std::string location;  // the backup location's path
    std::string size;      // "23.4 MB"
};

// The self-update's dialogs. The new-version dialog shows the change log and, for a known
// version, "立即更新"; the up-to-date dialog only its heading. Both offer "📋 历史更新日志".
struct UpdateDialog {
    bool new_version = false;
    std::string title;
    std::string heading;
    std::string changelog;               // the new-version dialog's text box
    std::string history_text;            // what "📋 历史更新日志" shows
    std::function<void()> start_update;  // "立即更新" (after the dialog closed); empty: no such button
};

class View {
public:
    virtual ~View() = default;

    // Title, size, minimum size, icon, close button.
    virtual void setup_window(const WindowSetup& setup) = 0;
    virtual void set_window_title(const std::string& title) = 0;
    // Builds the whole window content from nothing; a fresh build shows no view.
    virtual void build_ui() = 0;
    virtual void switch_view(const std::string& view_key) = 0;
    // Key of the view shown ("dashboard" until another is chosen).
    virtual std::string current_view() const = 0;
    // Appends finished activity-log lines to the log box, if one exists at the moment.
    virtual void append_log_lines(const std::vector<std::string>& lines) = 0;

    // The header's control buttons: while the server runs start is disabled and stop and
    // restart are enabled; when stopped start and stop are enabled and restart is disabled;
    // during a restart, until its own start, and during a graceful stop only stop is enabled (a
    // second stop forces the end).
    virtual void set_server_controls(ServerControls state) = 0;
    // Enables or disables an action button; a button that is not built at the moment is ignored.
    virtual void set_button_state(ButtonKey key, bool enabled) = 0;
    // The tooltip of an action button; a button that is not built at the moment is ignored.
    virtual void set_button_tooltip(ButtonKey key, const std::string& text) = 0;
    virtual void update_labels(const std::vector<LabelUpdate>& updates) = 0;
    // The backup view's location list text box, when it exists.
    virtual void set_backup_locations_text(const std::string& text) = 0;
    // The backup view's list of backups, newest first, when it exists. Rows are chosen by their
    // index in the last list set.
    virtual void set_backup_list(const std::vector<BackupListRow>& rows) = 0;

    virtual void show_message(MessageKind kind, const std::string& title, const std::string& text) = 0;
    // Shows a yes/no question ("是" / "否") over the window and returns at once, without an event
    // loop of its own: `on_answer` runs later on the interface thread, with true for "是" (a box
    // closed otherwise answers no). It runs at most once, and not at all when the window goes
    // first. Concerns ask through a QuestionScope, which keeps their continuations.
    virtual void ask(const Question& question, std::function<void(bool yes)> on_answer) = 0;

    // Modal over the window; returns at once, the dialog lives until closed.
    virtual void show_update_dialog(const UpdateDialog& dialog) = 0;

    // Opens a folder in the system's file manager; false when that fails.
    virtual bool open_folder(const std::filesystem::path& folder) = 0;

    virtual void show_window() = 0;
    // Creates the notification-area icon ("打开" / "退出"); without a notification area the
    // program runs on without one.
    virtual void start_system_tray() = 0;
    // The window's close button: hide to the notification area. Where there is no notification
    // area nothing could bring a hidden window back, so the program ends instead (a running game
    // server keeps running).
    virtual void hide_to_tray() = 0;
    // Ends the event loop; the program then ends.
    virtual void quit() = 0;
};

// Opens a folder in the file manager; when that fails, says so in an error box ("错误",
// "无法打开文件夹: {folder}").
void open_folder_or_tell(View& view, const std::filesystem::path& folder);

}  // namespace vq
