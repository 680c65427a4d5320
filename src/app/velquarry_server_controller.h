#pragma once
// The composition root: owns the settings, the form variables, the activity log and one object
// per concern, starts everything in a fixed order, and gives the interface the concerns its
// views work on. It lives from start-up until the process ends.
//
// The interface (a View) is made first and is not owned here: the concerns report to it from
// their construction on. Once the controller is built, the window is attached to it, and start()
// loads the settings, builds the window's content and starts the background work.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/self_update_progress.h"
#include "app/unattended_care.h"
#include "automation/backup_locations.h"
#include "automation/backup_manager.h"
#include "automation/backup_records.h"
#include "automation/login_entry.h"
#include "automation/timetable.h"
#include "config/config_store.h"
#include "config/form_vars.h"
#include "config/theme_engine.h"
#include "core/activity_log.h"
#include "core/clock.h"
#include "core/dispatcher.h"
#include "core/program_event.h"
#include "core/program_version.h"
#include "core/services.h"
#include "core/task_progress.h"
#include "core/timings.h"
#include "core/view.h"
#include "desktop/web_host.h"
#include "history/history_recorder.h"
#include "install/server_installation.h"
#include "monitor/server_monitor.h"
#include "monitor/server_status.h"
#include "monitor/status_presenter.h"
#include "platform/game_server_names.h"
#include "server/game_ini.h"
#include "server/server_supervisor.h"
#include "update/update_checker.h"
#include "update/update_installer.h"
#include "update/update_source.h"

namespace vq {

// What the program entry hands to the controller.
struct ControllerEnvironment {
    Dispatcher& dispatcher;
    const Clock& clock;
    ThemeEngine& theme;
    Timings timings;
    std::filesystem::path program_dir;   // server_config.json lives here
    std::filesystem::path resource_dir;  // icons and the web module
    // The game server's names; tests give their stand-ins names of their own, so that a stop
    // ends only their processes.
    platform::GameServerNames server_names = platform::game_server_names();
    // The path the login entry starts the program by. Empty (the program's choice): the
    // executable's own full path, as the system reports it.
    std::filesystem::path launch_path{};
    // The program the login entry starts; empty: this executable. With versions side by side, the
    // launcher, which starts whichever version is current then.
    std::filesystem::path login_program{};
    // Where SteamCMD is fetched from; tests and the demo use a local server.
    std::string steamcmd_download_url = platform::steamcmd_archive().download_url;
    // The update server and the publisher's key.
    UpdateSource update_source = configured_update_source();
    // Starts the program anew after an update; empty: the installed executable in the program
    // folder, in this process's working folder. The program then ends.
    std::function<void()> relaunch_program{};
    // The program folder's one-copy guard: given up just before the successor starts (it must be
    // able to claim the folder), taken back when that start fails. Empty in tests.
    std::function<void()> release_program_folder{};
    std::function<void()> reclaim_program_folder{};
};

class VelquarryServerController {
public:
    // Builds every concern; `view` must outlive the controller. Nothing runs and nothing is shown
    // until start().
    VelquarryServerController(ControllerEnvironment environment, View& view);
    ~VelquarryServerController();
    VelquarryServerController(const VelquarryServerController&) = delete;
    VelquarryServerController& operator=(const VelquarryServerController&) = delete;

    // Interface thread, once, after the window is attached: settings, window, views, background
    // work, desktop integration, and the delayed start-up work.
    void start();

    // Dashboard commands.
    void _switch_layout(const std::string& layout_key);
    void _switch_appearance(const std::string& mode);
    void open_save_directory();

    // The program's version; an in-place update replaces it for the rest of the run.
    std::string local_version() const { return update_state_.local_version(); }
    const std::filesystem::path& icon_base_path() const { return icon_base_path_; }

    ActivityLog& activity_log() { return log_; }
    ConfigStore& config() { return config_; }
    FormVars& vars() { return vars_; }
    FormVars& day_vars() { return day_vars_; }
    WebHost& web_host() { return *web_host_; }
    // What the web control end module is handed.
    const VqWebController& web_controller() const { return web_controller_; }

    ServerSupervisor& server() { return server_; }
    // Installing the server, SteamCMD's update and the server build check.
    ServerInstallation& installation() { return installation_; }
    // server_state, player_count, cpu_usage, memory_usage.
    ServerStatus& server_status() { return server_status_; }

    Timetable& timetable() { return timetable_; }
    BackupManager& backups() { return backups_; }
    BackupLocations& backup_locations() { return backup_locations_; }
    // The backup view's list of backups and their restore.
    BackupRecords& backup_records() { return backup_records_; }
    // The save button of the three settings views.
    void save_settings();
    UpdateChecker& update_checker() { return *update_checker_; }
    UpdateInstaller& update_installer() { return *update_installer_; }
    // The history of samples and events, and the charts made of it.
    HistoryRecorder& history() { return history_; }
    // The progress of long work (installs, updates, backups, restores, the self-update download).
    TaskProgressBoard& progress() { return progress_; }
    // The notifications (the automation view's test message).
    Notifier& notifier() { return care_.notifier(); }

private:
    void setup_window();

    void start_monitor_thread();
    void start_status_refresh_thread();
    HistorySample history_sample() const;
    void make_web_controller();
    // The web control end's commands: from the module's threads to the interface thread.
    static void post_from_web(void* context, void (*command)(VelquarryServerController&));
    void make_self_update();
    void relaunch_after_update();
    void tell_of_finished_update();

    ControllerEnvironment environment_;
    ActivityLog log_;
    // What happens in the program, for whoever follows it; before everything that publishes.
    ProgramEvents events_{environment_.dispatcher};
    // Where long work stands, for the progress bars; before everything that reports to it.
    TaskProgressBoard progress_{environment_.dispatcher, environment_.clock};
    FormVars vars_;
    FormVars day_vars_;
    View& view_;
    // What every concern below works with.
    Services services_{log_, environment_.dispatcher, view_, environment_.clock, environment_.timings};
    std::filesystem::path icon_base_path_;
    UpdateState update_state_{std::string(LOCAL_VERSION)};
    // The file name this program was started as, before an update may replace it.
    std::filesystem::path executable_name_;
    ConfigStore config_;
    // What the monitor learnt; before the supervisor, whose output reader moves player_count.
    ServerStatus server_status_;
    // Its thread is stopped first thing in the destructor, as its samples read the concerns below.
    HistoryRecorder history_;
    ServerSupervisor server_;
    GameIniSync game_ini_;
    ServerInstallation installation_;
    VqWebController web_controller_{};
    std::unique_ptr<WebHost> web_host_;

    LoginEntry login_entry_;
    BackupLocations backup_locations_;
    // These two own threads of their own and stop them when they go.
    Timetable timetable_;
    BackupManager backups_;
    BackupRecords backup_records_;
    std::unique_ptr<ServerMonitor> monitor_;
    std::unique_ptr<StatusPresenter> status_presenter_;
    std::unique_ptr<SelfUpdateContext> update_context_;
    std::unique_ptr<UpdateChecker> update_checker_;
    std::unique_ptr<UpdateInstaller> update_installer_;
    // Reads the installer: goes before it.
    std::unique_ptr<SelfUpdateProgress> self_update_progress_;
    // The care while nobody watches; after every concern it acts through.
    UnattendedCare care_;

    // Last, so that they are stopped and joined before anything they use goes away (the
    // program itself ends without destroying the controller).
    std::jthread monitor_thread_;
    std::jthread status_refresh_thread_;
};

}  // namespace vq
