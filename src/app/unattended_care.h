#pragma once
// The care that goes on while nobody watches, wired to the concerns it acts through: a hung
// server restarted (the monitor's answers, the supervisor's starts and ends), the daily restart,
// the automatic update's looks, and the notifications of the program's events. Each acts only
// while its setting is on.

#include <chrono>
#include <thread>

#include "automation/backup_manager.h"
#include "automation/daily_restart.h"
#include "automation/timetable.h"
#include "config/config_store.h"
#include "core/program_event.h"
#include "core/services.h"
#include "core/subscription.h"
#include "install/server_installation.h"
#include "monitor/server_monitor.h"
#include "monitor/server_status.h"
#include "notify/notifier.h"
#include "server/hang_watch.h"
#include "server/server_supervisor.h"

namespace vq {

class UnattendedCare {
public:
    struct Parts {
        const ConfigStore& config;
        ServerSupervisor& server;
        ServerInstallation& installation;
        Timetable& timetable;
        BackupManager& backups;
        ServerStatus& status;
        ProgramEvents& events;
    };

    // Notifies of the stream's events from here on.
    UnattendedCare(const Services& services, Parts parts);
    ~UnattendedCare();  // ends its threads (tests; the program never gets here)
    UnattendedCare(const UnattendedCare&) = delete;
    UnattendedCare& operator=(const UnattendedCare&) = delete;

    // Interface thread, once, before the monitor's thread starts: the monitor's answers feed
    // the hang watch from then on.
    void watch(ServerMonitor& monitor);
    // Interface thread, once at start-up: the daily restart and the automatic update begin.
    void start();

    Notifier& notifier() { return notifier_; }

private:
    // Monitor thread: one query's outcome.
    void on_query(bool answered);
    std::chrono::minutes hang_limit() const;

    const Services services_;
    Parts parts_;
    HangWatch hang_watch_;
    Notifier notifier_;
    DailyRestart daily_restart_;
    Subscription starts_and_ends_;
    std::jthread looks_;  // last: stopped and joined first
};

}  // namespace vq
