#include "app/velquarry_server_controller.h"

#include "automation/settings_save.h"
#include "config/settings.h"
#include "core/json_values.h"
#include "monitor/status_formatters.h"
#include "platform/detached_process.h"
#include "platform/paths.h"
#include "update/update_marker.h"
#include "update/version.h"

namespace vq {

VelquarryServerController::VelquarryServerController(ControllerEnvironment environment, View& view)
    : environment_(std::move(environment)),
      log_(environment_.clock, environment_.dispatcher),
      view_(view),
      // The program folder holds the settings; the resource folder the icons.
      icon_base_path_(environment_.resource_dir / "icon_256.png"),
      config_(environment_.program_dir / "server_config.json", environment_.theme, environment_.clock, log_),
      history_(services_, HistoryRecorder::Context{environment_.program_dir / HISTORY_FILE_NAME,
                                                   [this] { return history_sample(); }}),
      server_(services_, ServerSupervisorContext{
                             vars_, config_, server_status_.player_count, environment_.server_names,
                             // Stamped here, on the reporting thread: readers get it at the
                             // interface thread's turn.
                             [this](ProgramEventKind event, std::string detail) {
                                 events_.publish({event, environment_.clock.now(), std::move(detail)});
                             },
                             // Built later, asked only once the program runs.
                             [this] { return timetable_.wants_server_off(environment_.clock.now()); }}),
      game_ini_(config_, log_, environment_.server_names.config_platform_folder),
      installation_(services_, ServerInstallerContext{vars_,
                                                      config_,
                                                      server_,
                                                      environment_.steamcmd_download_url,
                                                      platform::steamcmd_archive().file_name,
                                                      {},
                                                      &progress_}),
      login_entry_(config_, log_, environment_.login_program, environment_.launch_path),
      backup_locations_(config_, view_),
      timetable_(services_, config_,
                 // The stop runs on a worker: ending processes by name may take seconds.
                 ServerActions{[this] { server_.start_server(Origin::Timetable); },
                               [this] { server_.request_stop_server(Origin::Timetable); }}),
      backups_(services_, config_),
      backup_records_(services_, config_, backups_,
                      BackupRecordsActions{[this] { return server_.lease_would_stop(); },
                                           [this] { return server_.take_lease(Origin::Restore); }}),
      care_(services_, UnattendedCare::Parts{config_, server_, installation_, timetable_, backups_,
                                             server_status_, events_}) {
    // What happens (the server's starts and ends, backups, restores, an update found) goes out on
    // one stream: the history records it, the backup view's list follows the backups.
    history_.record_events_of(events_);
    backup_records_.follow_backups(events_);
    backups_.publish_events_to(events_);
    backups_.show_progress_on(progress_);
    log_.set_sink([this](const std::vector<std::string>& lines) { view_.append_log_lines(lines); });
    make_web_controller();
    make_self_update();
    web_host_ = std::make_unique<WebHost>(
        services_, WebHost::Context{config_, environment_.resource_dir, &web_controller_});
}

VelquarryServerController::~VelquarryServerController() {
    history_.stop();
}

void VelquarryServerController::start() {
    // An install cut off midway is completed, and what earlier updates had to leave aside (files
    // that were in use) can go now. When that put a new program file in place, this process runs
    // the old code: it starts the new one at its first turn, as after an update, and starts
    // nothing of its own meanwhile.
    const bool restart_pending =
        remove_update_leftovers(environment_.program_dir, log_,
                                InstallOptions{environment_.program_dir / executable_name_, {}})
            .program_replaced;
    // Settings: read, completed and re-saved; the theme takes its part and is applied.
    config_.load_config();
    environment_.theme.apply();
    setup_window();
    // The timetable's own copy of its settings, then the fields' variables, then the views.
    timetable_.copy_timetable_settings();
    init_form_variables(config_.snapshot(), vars_, day_vars_);
    view_.build_ui();
    view_.switch_view("dashboard");
    // A server left running when the program last ended is taken over, before anything starts one.
    server_.adopt_running_server();
    // Background work and desktop integration.
    start_monitor_thread();
    start_status_refresh_thread();
    history_.start();
    timetable_.start_scheduler();
    backups_.start_backup_manager();
    care_.start();
    view_.start_system_tray();
    login_entry_.set_auto_start();
    Dispatcher& dispatcher = environment_.dispatcher;
    if (restart_pending) {
        dispatcher.post([this] { relaunch_after_update(); });
        return;
    }
    tell_of_finished_update();
    // Delayed: the program's own update check, then the game server's build check.
    dispatcher.post_delayed(environment_.timings.update_check_delay,
                            [this] { update_checker_->check_controller_update(true); });
    dispatcher.post_delayed(environment_.timings.server_build_check_delay,
                            [this] { installation_.check_server_update(); });
    // What the settings ask for at start: the server after its delay, the web control end now.
    const auto settings = config_.snapshot();
    if (get_setting<Setting::AutoStartServer>(settings)) {
        dispatcher.post_delayed(environment_.timings.auto_start_server_delay,
                                [this] { server_.start_server(Origin::AutoStart); });
    }
    if (get_setting<Setting::WebEnabled>(settings)) {
        web_host_->start_web_server();
    }
}

void VelquarryServerController::setup_window() {
    WindowSetup setup;
    setup.title = program_title(local_version());
    std::error_code error;
    const auto icon = environment_.resource_dir / "icon.ico";
    if (std::filesystem::exists(icon, error)) {
        setup.icon_file = icon;
    }
    view_.setup_window(setup);
}

void VelquarryServerController::start_monitor_thread() {
    monitor_ = std::make_unique<ServerMonitor>(services_, vars_, server_status_);
    care_.watch(*monitor_);
    monitor_thread_ = std::jthread([this](std::stop_token stop) { monitor_->monitor_server(stop); });
}

void VelquarryServerController::start_status_refresh_thread() {
    status_presenter_ = std::make_unique<StatusPresenter>(services_, server_status_);
    status_presenter_->set_next_backup_time([this] { return backups_.next_backup_time(); });
    status_presenter_->set_next_start_display([this] {
        const auto next = timetable_._calculate_next_restart_info();
        return std::vector<LabelUpdate>{
            {LabelKey::NextRestart, next.next_start_text, next.next_start_tone},
            {LabelKey::RestartCountdown, next.countdown_text, next.countdown_tone}};
    });
    status_refresh_thread_ =
        std::jthread([this](std::stop_token stop) { status_presenter_->update_status_display(stop); });
}

HistorySample VelquarryServerController::history_sample() const {
    HistorySample sample;
    sample.server_running = server_.server_running();
    sample.player_count = std::max(0, server_status_.player_count.load());
    sample.player_names = player_names(*server_status_.server_state(), HISTORY_MAX_NAMES);
    sample.cpu_percent = server_status_.cpu_usage.load();
    sample.memory_percent = server_status_.memory_usage.load();
    return sample;
}

void VelquarryServerController::_switch_layout(const std::string& layout_key) {
    environment_.theme.layout_key = layout_key;
    config_.save_config();
    log_.log_message("📐 布局已切换为: " + std::string(environment_.theme.layout().name));
    const std::string shown = view_.current_view();
    view_.build_ui();
    view_.switch_view(shown);
}

void VelquarryServerController::_switch_appearance(const std::string& mode) {
    environment_.theme.appearance_mode = mode;
    environment_.theme.apply();
    config_.save_config();
    log_.log_message("🌓 外观模式 → " + mode);
}

void VelquarryServerController::open_save_directory() {
    try {
        const std::string folder = config_.get<Setting::SaveGamePath>();
        if (folder.empty()) {
            throw std::runtime_error("存档目录未设置");
        }
        const auto path = platform::path_from_utf8(folder);
        std::filesystem::create_directories(path);
        open_folder_or_tell(view_, path);
    } catch (const std::exception& e) {
        view_.show_message(MessageKind::Error, "错误", e.what());
    }
}

// The program's self-update: the checker, the installer, and the start of the new version.
void VelquarryServerController::make_self_update() {
    executable_name_ = platform::executable_path().filename();
    update_context_ = std::make_unique<SelfUpdateContext>(SelfUpdateContext{
        environment_.update_source, environment_.program_dir,
        [this](bool& stopped) { return server_.take_lease(Origin::SelfUpdate, &stopped); },
        [this] { relaunch_after_update(); }, [this] { return server_.take_maintenance_hold(); }});
    update_checker_ = std::make_unique<UpdateChecker>(services_, *update_context_, update_state_,
                                                      [this](const std::string& version) {
                                                          update_installer_->_start_update(version);
                                                          self_update_progress_->follow();
                                                      });
    update_checker_->publish_events_to(events_);
    update_installer_ =
        std::make_unique<UpdateInstaller>(services_, *update_context_, update_state_, *update_checker_);
    self_update_progress_ = std::make_unique<SelfUpdateProgress>(
        progress_,
        SelfUpdateProgress::Source{[this] { return update_installer_->progress(); },
                                   [this] { update_installer_->cancel_update(); }},
        environment_.timings.progress_poll);
}

// The first start of a version that an update installed tells of the update: the version before
// left a note beside the settings. A note for another version (the update did not take) is dropped.
void VelquarryServerController::tell_of_finished_update() {
    const auto marker = take_update_marker(environment_.program_dir);
    if (!marker) {
        return;
    }
    const auto noted = try_parse_version(marker->to);
    if (!noted || noted != try_parse_version(local_version())) {
        return;
    }
    log_.log_message("⬆️ 管理程序已从 " + marker->from + " 更新到 " + marker->to);
    events_.publish({ProgramEventKind::ProgramUpdated, environment_.clock.now(), marker->to});
}

void VelquarryServerController::relaunch_after_update() {
    if (environment_.relaunch_program) {
        environment_.relaunch_program();
        return;
    }
    if (environment_.release_program_folder) {
        environment_.release_program_folder();
    }
    try {
        std::error_code error;
        platform::start_detached_program(environment_.program_dir / executable_name_,
                                         std::filesystem::current_path(error));
    } catch (const std::exception& e) {
        // The new files are in place; they take effect at the next start.
        if (environment_.reclaim_program_folder) {
            environment_.reclaim_program_folder();
        }
        log_.log_message(std::string("⚠️ 无法重新启动程序: ") + e.what());
        return;
    }
    view_.quit();
}

void VelquarryServerController::save_settings() {
    vq::save_settings(
        config_, vars_, day_vars_, view_, log_,
        SettingsSaveSteps{[this] { login_entry_.set_auto_start(); },
                          [this] { timetable_.copy_timetable_settings(); },
                          [this] { timetable_.update_schedules(); }, [this] { game_ini_.sync_game_ini(); }});
}

}  // namespace vq
