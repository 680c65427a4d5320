#include "automation/backup_manager.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/folder_copy.h"
#include "config/json_values.h"
#include "platform/file_times.h"
#include "platform/paths.h"

namespace vq {
namespace fs = std::filesystem;
namespace {

constexpr double DEFAULT_INTERVAL_MINUTES = 30;
// Beyond this the clock arithmetic would overflow; a larger interval means "never" either way.
constexpr double MAX_INTERVAL_MINUTES = 10'000'000;

std::string text_member(const Json& mapping, const char* key) {
    const auto it = mapping.find(key);
    return it != mapping.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A backup folder's age for the retention: its birth time where the file system keeps one,
// else its modification time.
std::chrono::system_clock::time_point creation_time(const fs::path& folder) {
    if (auto born = platform::birth_time(folder)) {
        return *born;
    }
    const auto modified = fs::last_write_time(folder);
    return fs::file_time_type::clock::to_sys(modified);
}

}  // namespace

BackupManager::BackupManager(ConfigStore& config, ActivityLog& log, Dispatcher& dispatcher, View& view,
                             const Clock& clock, Timings timings)
    : config_(config), log_(log), dispatcher_(dispatcher), view_(view), clock_(clock), timings_(timings) {}

BackupManager::~BackupManager() {
    thread_.request_stop();
    wake_.notify_all();
}

void BackupManager::start_backup_manager() {
    if (thread_.joinable()) {
        return;
    }
    backup_thread_running_ = true;
    thread_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            backup_pass();
            std::unique_lock lock(wait_mutex_);
            wake_.wait_for(lock, stop, timings_.backup_check_interval, [] { return false; });
        }
    });
}

std::chrono::system_clock::duration BackupManager::backup_interval() {
    const Json value = config_.read([](const Json& settings) {
        const auto it = settings.find("backup_interval");
        return it != settings.end() ? *it : Json(DEFAULT_INTERVAL_MINUTES);
    });
    double minutes = DEFAULT_INTERVAL_MINUTES;
    if (value.is_number() && std::isfinite(value.get<double>())) {
        minutes = std::clamp(value.get<double>(), -MAX_INTERVAL_MINUTES, MAX_INTERVAL_MINUTES);
        bad_interval_logged_ = false;
    } else if (!bad_interval_logged_) {
        // Only a hand-edited file holds such a value; say so once, not every pass.
        log_.log_message("⚠️ 备份间隔 (backup_interval) 不是数字: " + value.dump() +
                         "，按默认 30 分钟计算");
        bad_interval_logged_ = true;
    }
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double, std::ratio<60>>(minutes));
}

void BackupManager::backup_pass() {
    try {
        const bool enabled = config_.read(
            [](const Json& settings) { return flag_member(settings, "enable_auto_backup", false); });
        if (!enabled) {
            return;
        }
        const auto now = clock_.now();
        const auto interval = backup_interval();
        bool due = false;
        {
            std::lock_guard lock(next_mutex_);
            if (!next_backup_time_) {
                next_backup_time_ = now + interval;
            }
            due = now >= *next_backup_time_;
        }
        if (due) {
            perform_backup();
            std::lock_guard lock(next_mutex_);
            next_backup_time_ = now + interval;
        }
    } catch (const std::exception& e) {
        log_.log_message(std::string("❌ 自动备份检查失败: ") + e.what());
    } catch (...) {
        log_.log_message("❌ 自动备份检查失败");
    }
}

void BackupManager::perform_backup() noexcept {
    try {
        std::lock_guard backup_lock(backup_mutex_);
        const Json settings = config_.snapshot();
        const std::string install_path = text_member(settings, "install_path");
        if (install_path.empty()) {
            log_.log_message("❌ 备份失败：未设置安装路径");
            report(false);
            return;
        }
        const fs::path server_dir = platform::path_from_utf8(install_path) / "server";
        std::error_code error;
        if (!fs::exists(server_dir, error)) {
            log_.log_message("❌ 备份失败：服务器路径不存在");
            report(false);
            return;
        }
        try {
            const std::string folder_name =
                BACKUP_FOLDER_PREFIX + format_local(clock_.now(), "%Y%m%d_%H%M%S");
            const fs::path save_dir = platform::path_from_utf8(text_member(settings, "save_game_path"));
            const fs::path config_dir = server_dir / "FactoryGame" / "Saved" / "Config";
            const auto locations = settings.find("backup_locations");
            if (locations == settings.end() || !locations->is_array()) {
                throw std::runtime_error("backup_locations 不是列表");
            }
            for (const Json& location : *locations) {
                if (!flag_member(location, "enabled", false)) {
                    continue;
                }
                const auto type = location.find("type");
                if (type == location.end()) {
                    throw std::runtime_error("备份位置缺少 type");
                }
                if (*type != "local") {
                    continue;
                }
                const std::string path = text_member(location, "path");
                if (path.empty()) {
                    continue;
                }
                const fs::path location_dir = platform::path_from_utf8(path);
                const fs::path backup_dir = location_dir / folder_name;
                fs::create_directories(backup_dir);
                log_.log_message("📦 备份中: " + platform::path_to_utf8(backup_dir));
                if (fs::exists(save_dir, error)) {
                    fs::remove_all(backup_dir / "SaveGames");
                    copy_folder_tree(save_dir, backup_dir / "SaveGames", backup_dir);
                }
                if (fs::exists(config_dir, error)) {
                    fs::remove_all(backup_dir / "Config");
                    copy_folder_tree(config_dir, backup_dir / "Config", backup_dir);
                }
                cleanup_old_backups(location_dir);
            }
            log_.log_message("✅ 备份完成");
            report(true);
        } catch (const std::exception& e) {
            log_.log_message(std::string("❌ 备份失败: ") + e.what());
            report(false);
        }
    } catch (...) {
        log_.log_message("❌ 备份失败: 未知错误");
        report(false);
    }
}

void BackupManager::cleanup_old_backups(const fs::path& location) noexcept {
    try {
        const Json retain_value = config_.read([](const Json& settings) {
            const auto it = settings.find("backup_retain");
            return it != settings.end() ? *it : Json(10);
        });
        if (!retain_value.is_number()) {
            return;
        }
        const double retain_real = std::trunc(retain_value.get<double>());
        struct Backup {
            fs::path path;
            std::chrono::system_clock::time_point created;
        };
        std::vector<Backup> backups;
        for (const auto& entry : fs::directory_iterator(location)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with(BACKUP_FOLDER_PREFIX) && entry.is_directory() && !entry.is_symlink()) {
                backups.push_back({entry.path(), creation_time(entry.path())});
            }
        }
        std::stable_sort(backups.begin(), backups.end(),
                         [](const Backup& a, const Backup& b) { return a.created > b.created; });
        const auto count = static_cast<double>(backups.size());
        // Keep the first `retain`; a negative retention −k removes the k oldest.
        const double first_removed =
            retain_real >= 0 ? std::min(retain_real, count) : std::max(0.0, count + retain_real);
        for (auto i = static_cast<size_t>(first_removed); i < backups.size(); ++i) {
            remove_tree_ignoring_errors(backups[i].path);
        }
    } catch (...) {
        // A folder that cannot be listed ends the retention without a message.
    }
}

void BackupManager::manual_backup() {
    if (manual_running_) {
        return;
    }
    if (manual_worker_.joinable()) {
        manual_worker_.join();
    }
    manual_running_ = true;
    view_.set_button_state(MANUAL_BACKUP_BUTTON, false);
    log_.log_message(">>> 手动备份");
    manual_worker_ = std::jthread([this] {
        perform_backup();
        dispatcher_.post([this] {
            manual_running_ = false;
            view_.set_button_state(MANUAL_BACKUP_BUTTON, true);
        });
    });
}

void BackupManager::wait_for_manual_backup() {
    if (manual_worker_.joinable()) {
        manual_worker_.join();
    }
}

std::optional<Clock::time_point> BackupManager::next_backup_time() const {
    std::lock_guard lock(next_mutex_);
    return next_backup_time_;
}

}  // namespace vq
