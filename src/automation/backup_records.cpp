#include "automation/backup_records.h"

#include <string>

#include "platform/paths.h"

namespace vq {

BackupListRow backup_list_row(const BackupRecord& record) {
    return {format_local(record.created, "%Y-%m-%d %H:%M:%S"), record.location, size_text(record.size_bytes)};
}

BackupRecords::BackupRecords(const Services& services, ConfigStore& config, BackupManager& backups,
                             BackupRecordsActions actions)
    : services_(services), config_(config), backups_(backups), actions_(std::move(actions)) {}

void BackupRecords::refresh_backup_list() {
    const std::uint64_t listing = ++latest_listing_;
    workers_.spawn([this, listing, settings = config_.snapshot()] {
        std::vector<BackupRecord> records;
        try {
            records = list_backups(settings);
        } catch (const std::exception& e) {
            services_.log.log_message(std::string("❌ 读取备份记录失败: ") + e.what());
        } catch (...) {
            services_.log.log_message("❌ 读取备份记录失败");
        }
        services_.dispatcher.post([this, listing, records = std::move(records)]() mutable {
            if (listing != latest_listing_) {
                return;
            }
            shown_ = std::move(records);
            std::vector<BackupListRow> rows;
            rows.reserve(shown_.size());
            for (const auto& record : shown_) {
                rows.push_back(backup_list_row(record));
            }
            services_.view.set_backup_list(rows);
        });
    });
}

const BackupRecord* BackupRecords::selected(std::optional<size_t> index) {
    if (!index || *index >= shown_.size()) {
        services_.view.show_message(MessageKind::Warning, "提示", "请先选择一个备份");
        return nullptr;
    }
    return &shown_[*index];
}

void BackupRecords::open_backup_folder(std::optional<size_t> index) {
    if (const BackupRecord* record = selected(index)) {
        open_folder_or_tell(services_.view, record->folder);
    }
}

void BackupRecords::restore_backup(std::optional<size_t> index) {
    if (restore_running_ || questions_.open()) {
        return;
    }
    const BackupRecord* record = selected(index);
    if (record == nullptr) {
        return;
    }
    // Copied: the list may be refreshed while the question is open.
    const auto folder = record->folder;
    const std::string question =
        "确定用 " + backup_list_row(*record).time + " 的备份替换当前存档吗？\n替换前会先备份当前存档。";
    questions_.ask({"还原备份", question, true}, [this, folder](bool yes) {
        if (yes) {
            restore_after_confirmation(folder);
        }
    });
}

void BackupRecords::restore_after_confirmation(const std::filesystem::path& folder) {
    // The server holds its saves open and writes them back on its own save; they can only be
    // replaced while it is stopped. Asked before the lease is taken: while the question is open
    // nothing is held, so a crash meanwhile is restarted as usual.
    if (!actions_.server_running()) {
        start_restore(folder, false);
        return;
    }
    questions_.ask({"还原备份", "服务器正在运行，还原前需先停止服务器。是否停止服务器并还原？"},
                   [this, folder](bool yes) {
                       if (yes) {
                           start_restore(folder, true);
                       }
                   });
}

void BackupRecords::start_restore(const std::filesystem::path& folder, bool stop_first) {
    restore_running_ = true;
    services_.view.set_button_state(ButtonKey::RestoreBackup, false);
    services_.log.log_message(">>> 还原备份: " + platform::path_to_utf8(folder));
    workers_.spawn([this, folder, stop_first] {
        bool restored = false;
        MaintenanceHold lease;
        try {
            // The owner stops a server that runs (or has been started since the question) and
            // starts nothing until the lease ends.
            if (actions_.take_lease) {
                lease = actions_.take_lease();
            }
            if (stop_first) {
                // The stop ends the processes at once; the system may hold their files a moment longer.
                workers_.sleep_for(services_.timings.stop_settle_wait);
            }
            const auto server_stopped = [this] {
                if (actions_.server_running()) {
                    services_.log.log_message("❌ 还原失败：服务器正在运行");
                    return false;
                }
                return true;
            };
            // Looked at before the copies (no work for nothing) and again right before the swap.
            restored = server_stopped() && backups_.restore_backup(folder, server_stopped);
        } catch (const std::exception& e) {
            services_.log.log_message(std::string("❌ 还原失败: ") + e.what());
        } catch (...) {
            services_.log.log_message("❌ 还原失败: 未知错误");
        }
        // Let go before the outcome is shown: a start asked for after the box goes ahead.
        lease.release();
        services_.dispatcher.post([this, restored] { finish_restore(restored); });
    });
}

void BackupRecords::follow_backups(ProgramEvents& events) {
    backup_events_ = events.subscribe([this](const ProgramEvent& event) {
        switch (event.kind) {
            case ProgramEventKind::BackupMade:
            case ProgramEventKind::BackupFailed:
            case ProgramEventKind::BackupRestored:
            case ProgramEventKind::BackupRestoreFailed:
                refresh_backup_list();
                break;
            default:
                break;
        }
    });
}

void BackupRecords::finish_restore(bool restored) {
    restore_running_ = false;
    services_.view.set_button_state(ButtonKey::RestoreBackup, true);
    if (restored) {
        services_.view.show_message(MessageKind::Info, "成功", "存档已还原");
    } else {
        services_.view.show_message(MessageKind::Error, "还原失败", "存档未还原，详见活动日志");
    }
    refresh_backup_list();
}

}  // namespace vq
