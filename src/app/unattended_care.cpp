#include "app/unattended_care.h"

#include "core/interruptible_sleep.h"

namespace vq {

UnattendedCare::UnattendedCare(const Services& services, Parts parts)
    : services_(services),
      parts_(parts),
      hang_watch_(services.clock),
      notifier_(services, parts.config),
      daily_restart_(
          services,
          // Read every second: under the store's lock, without a copy of the whole configuration.
          [&config = parts.config] {
              return config.read([](const Json& settings) {
                  return DailyRestartSetting{
                      get_setting<Setting::DailyRestartEnabled>(settings),
                      parse_time_of_day(get_setting<Setting::DailyRestartTime>(settings))};
              });
          },
          DailyRestartActions{
              [&timetable = parts.timetable](Clock::time_point now, std::chrono::minutes window) {
                  return timetable.stops_server_within(now, window);
              },
              [&server = parts.server](const std::string& announce) {
                  return server.restart_for_service(Origin::DailyRestart, announce);
              }}) {
    notifier_.follow(parts_.events);
    // A new server has not answered yet, and an ended one never will: the hang watch starts afresh.
    starts_and_ends_ = parts_.events.subscribe([this](const ProgramEvent& event) {
        switch (event.kind) {
            case ProgramEventKind::ServerStarted:
            case ProgramEventKind::ServerStopped:
            case ProgramEventKind::ServerCrashed:
                hang_watch_.forget_answers();
                break;
            default:
                break;
        }
    });
}

UnattendedCare::~UnattendedCare() = default;

void UnattendedCare::watch(ServerMonitor& monitor) {
    monitor.on_each_query([this](bool answered) { on_query(answered); });
}

void UnattendedCare::start() {
    daily_restart_.start();
    parts_.installation.start_auto_update(AutoUpdateHooks{
        [&config = parts_.config] {
            return config.read([](const Json& settings) {
                return AutoUpdateSetting{
                    get_setting<Setting::ServerAutoUpdate>(settings),
                    std::chrono::minutes(get_setting<Setting::ServerUpdateCheckMinutes>(settings)),
                    std::chrono::minutes(get_setting<Setting::ServerUpdateMaxWaitMinutes>(settings))};
            });
        },
        [&backups = parts_.backups] { return backups.perform_backup(); },
        [&status = parts_.status] { return status.players_if_known(); }, &parts_.events});
    // The automatic update looks as often as the dashboard is refreshed, on the interface thread.
    looks_ = std::jthread([this](std::stop_token stop) {
        while (sleep_unless_stopped(stop, services_.timings.status_refresh_interval)) {
            services_.dispatcher.post([this] { parts_.installation.look_for_auto_update(); });
        }
    });
}

void UnattendedCare::on_query(bool answered) {
    try {
        hang_watch_.api_answered(answered);
        // Whether a restart makes sense (the server runs, is meant to, nothing holds it) is the
        // owner's to decide.
        const auto limit = hang_limit();
        if (hang_watch_.hung(limit)) {
            services_.dispatcher.post([this, limit] { parts_.server.restart_hung_server(limit); });
        }
    } catch (...) {
        // The settings could not be read: no decision this time; the next query asks again.
    }
}

std::chrono::minutes UnattendedCare::hang_limit() const {
    // Part of the crash restart: off with it.
    return parts_.config.read([](const Json& settings) {
        return get_setting<Setting::AutoRestart>(settings)
                   ? std::chrono::minutes(get_setting<Setting::HangRestartMinutes>(settings))
                   : std::chrono::minutes::zero();
    });
}

}  // namespace vq
