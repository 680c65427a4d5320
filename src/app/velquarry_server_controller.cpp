#include "app/velquarry_server_controller.h"

#include "config/json_values.h"

namespace vq {

VelquarryServerController::VelquarryServerController(ControllerEnvironment environment,
                                                     const WindowFactory& make_window)
    : environment_(std::move(environment)),
      log_(environment_.clock, environment_.dispatcher),
      // 1. The main window.
      view_(make_window(*this)),
      // 2. The program folder holds the settings; the resource folder the icons.
      config_file_(environment_.program_dir / "server_config.json"),
      icon_base_path_(environment_.resource_dir / "icon_256.png"),
      config_(config_file_, environment_.theme, environment_.clock, log_),
      server_(ServerSupervisorContext{vars_, config_, log_, environment_.dispatcher, *view_,
                                      environment_.timings, server_status_.player_count,
                                      environment_.server_names}),
      game_ini_(config_, log_, environment_.server_names.config_platform_folder) {
    log_.set_sink([this](const std::vector<std::string>& lines) { view_->append_log_lines(lines); });

    // 3. Read, complete and re-save the settings; the theme takes its part.
    config_.load_config();
    // 4.
    theme().apply();
    // 5.
    setup_window();
    // 6. Every field starts at its declared initial value.
    // 7.
    copy_timetable_settings();
    // 8.
    init_form_variables(config_.snapshot(), vars_, day_vars_);
    // 9.
    view_->build_ui();
    view_->switch_view("dashboard");
    // 10.–15. Background work and desktop integration.
    start_monitor_thread();
    start_status_refresh_thread();
    start_scheduler();
    start_backup_manager();
    start_system_tray();
    set_auto_start();
    // 16.
    dispatcher().post_delayed(timings().update_check_delay, [this] { check_controller_update_silently(); });
    // 17.
    const auto settings = config_.snapshot();
    if (flag_member(settings, "auto_start_server", false)) {
        dispatcher().post_delayed(timings().auto_start_server_delay, [this] { start_server(); });
    }
    // 18.
    if (flag_member(settings, "web_enabled", false)) {
        start_web_server();
    }
}

VelquarryServerController::~VelquarryServerController() = default;

void VelquarryServerController::setup_window() {
    WindowSetup setup;
    setup.title = std::string(PROGRAM_NAME) + " " + local_version_;
    std::error_code error;
    const auto icon = environment_.resource_dir / "icon.ico";
    if (std::filesystem::exists(icon, error)) {
        setup.icon_file = icon;
    }
    view_->setup_window(setup);
}

void VelquarryServerController::start_monitor_thread() {
    monitor_ = std::make_unique<ServerMonitor>(vars_, server_status_, log_, timings());
    monitor_thread_ = std::jthread([this](std::stop_token stop) { monitor_->monitor_server(stop); });
}

void VelquarryServerController::start_status_refresh_thread() {
    status_presenter_ =
        std::make_unique<StatusPresenter>(server_status_, theme(), *view_, dispatcher(), timings());
    status_refresh_thread_ =
        std::jthread([this](std::stop_token stop) { status_presenter_->update_status_display(stop); });
}

// ---------------------------------------------------------------------------------------------
// Start-up steps whose concerns arrive later. Each does nothing until its concern fills it in.
// ---------------------------------------------------------------------------------------------

void VelquarryServerController::copy_timetable_settings() {}           // timetable
void VelquarryServerController::start_scheduler() {}                   // timetable
void VelquarryServerController::start_backup_manager() {}              // backups
void VelquarryServerController::start_system_tray() {}                 // tray
void VelquarryServerController::set_auto_start() {}                    // launch at login
void VelquarryServerController::check_controller_update_silently() {}  // self-update
void VelquarryServerController::start_server() {
    server_.start_server();
}
void VelquarryServerController::start_web_server() {}  // web control end

// Without a tray icon there is no way back to a hidden window, so closing quits for now; the
// tray makes closing hide the window instead.
void VelquarryServerController::on_closing() {
    view_->quit();
}

}  // namespace vq
