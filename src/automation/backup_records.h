#pragma once
// The backup view's list of backups ("🗂 备份记录") and what its buttons do: listing on a worker,
// opening a backup's folder, and putting a backup back after the user confirmed it (stopping
// the server first when it runs). A restore keeps a maintenance hold from before its look at the
// server to its end, so that nothing starts the server under the saves it replaces.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "automation/backup_list.h"
#include "automation/backup_manager.h"
#include "config/config_store.h"
#include "core/maintenance_hold.h"
#include "core/program_event.h"
#include "core/question_scope.h"
#include "core/services.h"
#include "core/worker_threads.h"

namespace vq {

struct BackupRecordsActions {
    // Any thread: the server would have to be stopped for the restore (it runs or starts): asked
    // for the question, and looked at again right before the swap.
    std::function<bool()> server_running;
    // A worker: the server owner's lease for the restore ("stopped and held"): stops the server
    // with a save when it runs, returns once it is down; no start happens while it lasts, and
    // when it ends the owner returns the server to its desired state. Empty: nothing to stop.
    std::function<MaintenanceHold()> take_lease{};
};

class BackupRecords {
public:
    BackupRecords(const Services& services, ConfigStore& config, BackupManager& backups,
                  BackupRecordsActions actions);
    ~BackupRecords() {
        backup_events_.reset();
        workers_.stop_and_join();
    }
    BackupRecords(const BackupRecords&) = delete;
    BackupRecords& operator=(const BackupRecords&) = delete;

    // Interface thread: lists the backups on a worker, then shows them. A listing that an
    // newer one overtook is dropped.
    void refresh_backup_list();
    // "还原" on row `index` of the list shown (nothing selected: nullopt). The confirmation (and
    // the question whether to stop a running server) is answered later and the restore goes on
    // from there; while it is open, or a restore runs, this does nothing.
    void restore_backup(std::optional<size_t> index);
    // "打开文件夹" on row `index`.
    void open_backup_folder(std::optional<size_t> index);

    // Interface thread, once: the list follows every backup and restore, from whichever thread.
    void follow_backups(ProgramEvents& events);

    bool restore_running() const { return restore_running_; }
    bool question_open() const { return questions_.open(); }
    // The backups the list shows, in its order. Interface thread.
    const std::vector<BackupRecord>& shown_backups() const { return shown_; }

private:
    const BackupRecord* selected(std::optional<size_t> index);
    void restore_after_confirmation(const std::filesystem::path& folder);
    void start_restore(const std::filesystem::path& folder, bool stop_first);
    void finish_restore(bool restored);

    const Services services_;
    ConfigStore& config_;
    BackupManager& backups_;
    const BackupRecordsActions actions_;

    std::vector<BackupRecord> shown_;   // interface thread
    std::uint64_t latest_listing_ = 0;  // interface thread
    std::atomic<bool> restore_running_{false};
    // Its continuations (a maintenance hold among them) go with this object.
    QuestionScope questions_{services_.view};
    Subscription backup_events_;
    WorkerThreads workers_;  // last: joined before the rest goes
};

// A list row of a backup: "2026-03-07 18:30:00", its location, "23.4 MB".
BackupListRow backup_list_row(const BackupRecord& record);

}  // namespace vq
