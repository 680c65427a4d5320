#pragma once
// Backups of the save games and the server's configuration folder: the backup thread that
// watches the backup clock, one backup into every enabled local location, the retention of
// each location, manual backups on a worker, and putting a backup back.
//
// One backup or restore runs at a time: a manual backup started while an automatic one runs (or
// the other way round) waits for it, so two of them never write the same folder at once.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "config/config_store.h"
#include "core/program_event.h"
#include "core/services.h"
#include "core/task_progress.h"

namespace vq {

// Said when no enabled backup location has a path: the backup has gone nowhere, a failure.
inline constexpr const char* NO_BACKUP_LOCATION_TEXT = "❌ 备份失败：没有启用且设置了路径的备份位置";

inline constexpr const char* BACKUP_FOLDER_PREFIX = "velquarry_backup_";
// A backup is written under this prefix and takes its "velquarry_backup_…" name only once it is
// whole, so a backup cut short (a full disk, a crash, the machine turned off) is never listed,
// offered for restore or counted by the retention. What a crash left is removed by the next
// backup into the same location.
inline constexpr const char* PARTIAL_BACKUP_PREFIX = "velquarry_partial_";

class BackupManager {
public:
    BackupManager(const Services& services, ConfigStore& config);
    ~BackupManager();  // ends the threads (tests; the program never gets here)
    BackupManager(const BackupManager&) = delete;
    BackupManager& operator=(const BackupManager&) = delete;

    // Starts the backup thread. Once, at start-up.
    void start_backup_manager();
    // One pass of the backup thread: sets the backup clock, and backs up when it is due.
    void backup_pass();

    // One backup into every enabled local location, on the calling thread. Every failure becomes
    // an activity-log line; false after one.
    bool perform_backup() noexcept;
    // Puts a backup's saves (and the server configuration it holds) back, on the calling thread:
    // copies them beside the save-game and configuration folders, makes a backup of the current
    // saves, then swaps the copies in. Any failure before the swap leaves the saves as they were.
    // Logs each step; false after a failure. Waits for a backup under way. `may_replace`, when
    // given, is asked right before the swap; false (it logs why) fails the restore there.
    bool restore_backup(const std::filesystem::path& backup,
                        const std::function<bool()>& may_replace = {}) noexcept;
    // Every backup's and restore's outcome is published here from then on (BackupMade,
    // BackupFailed, BackupRestored, BackupRestoreFailed), stamped on the thread that ran it.
    void publish_events_to(ProgramEvents& events) { events_ = &events; }
    // Every backup and restore shows its progress (files copied of all) here from then on.
    void show_progress_on(TaskProgressBoard& board) { progress_ = &board; }
    // Keeps the newest `backup_retain` backup folders of a location (by creation time) and
    // removes the others. Failures are silent.
    void cleanup_old_backups(const std::filesystem::path& location) noexcept;

    // Interface thread ("💾 立即备份"): logs, disables the button, backs up on a worker, and
    // enables the button again when done. Ignored while a manual backup is still running.
    void manual_backup();
    bool manual_backup_running() const { return manual_running_; }
    // Waits for the worker of the last manual backup (tests).
    void wait_for_manual_backup();

    std::optional<Clock::time_point> next_backup_time() const;
    bool backup_thread_running() const { return backup_thread_running_; }

private:
    std::chrono::system_clock::duration backup_interval();
    enum class BackupMode { SameSecondReplaces, NewFolder };
    // Under backup_mutex_: how many locations received the backup; nothing after a failure.
    std::optional<size_t> back_up_locked(const Json& settings, BackupMode mode);
    bool restore_locked(const std::filesystem::path& backup, const std::function<bool()>& may_replace);
    void publish(ProgramEventKind kind) noexcept;
    // A task on the progress board, or one that reports nowhere.
    TaskProgressBoard::Task begin_progress(TaskKind kind, std::string stage);

    const Services services_;
    ConfigStore& config_;

    std::mutex backup_mutex_;  // held for the whole of one backup or restore

    std::atomic<ProgramEvents*> events_{nullptr};
    std::atomic<TaskProgressBoard*> progress_{nullptr};

    mutable std::mutex next_mutex_;
    std::optional<Clock::time_point> next_backup_time_;  // guarded by next_mutex_
    bool bad_interval_logged_ = false;                   // backup thread only

    std::atomic<bool> backup_thread_running_{false};
    std::atomic<bool> manual_running_{false};  // written on the interface thread
    std::jthread manual_worker_;               // interface thread only

    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace vq
