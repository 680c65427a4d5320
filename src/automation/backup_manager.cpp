#include "automation/backup_manager.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/backup_list.h"
#include "automation/folder_copy.h"
#include "automation/folder_swap.h"
#include "config/settings.h"
#include "core/interruptible_sleep.h"
#include "core/json_values.h"
#include "platform/file_times.h"
#include "platform/paths.h"

namespace vq {
namespace fs = std::filesystem;
namespace {

constexpr auto DEFAULT_INTERVAL_MINUTES = static_cast<double>(default_number(Setting::BackupInterval));
// Beyond this the clock arithmetic would overflow; a larger interval means "never" either way.
constexpr double MAX_INTERVAL_MINUTES = 10'000'000;

fs::path server_config_dir(const std::string& install_path) {
    return platform::path_from_utf8(install_path) / "server" / "FactoryGame" / "Saved" / "Config";
}

bool is_within(const fs::path& inner, const fs::path& outer) {
    std::error_code error;
    const fs::path a = fs::weakly_canonical(inner, error);
    const fs::path b = error ? fs::path() : fs::weakly_canonical(outer, error);
    if (error || b.empty()) {
        return false;
    }
    auto [end_b, end_a] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    return end_b == b.end() || (std::next(end_b) == b.end() && end_b->empty());
}

// True when an enabled local backup location lies in `folder` (or is it).
bool holds_backup_location(const Json& settings, const fs::path& folder) {
    const Json* locations = find_stored(settings, Setting::BackupLocations);
    if (locations == nullptr || !locations->is_array()) {
        return false;
    }
    for (const Json& location : *locations) {
        const std::string path = location.is_object() ? text_member(location, "path") : std::string();
        if (!path.empty() && flag_member(location, "enabled", false) &&
            is_within(platform::path_from_utf8(path), folder)) {
            return true;
        }
    }
    return false;
}

// What backups cut short left in a location (only one backup runs at a time, so none of these is
// being written now).
void remove_partial_backups(const fs::path& location_dir) {
    std::vector<fs::path> partial;
    for (const auto& entry : fs::directory_iterator(location_dir)) {
        if (platform::path_to_utf8(entry.path().filename()).starts_with(PARTIAL_BACKUP_PREFIX) &&
            !entry.is_symlink()) {
            partial.push_back(entry.path());
        }
    }
    for (const auto& path : partial) {
        remove_tree_ignoring_errors(path);
    }
}

constexpr std::string_view BACKUP_STAGE = "复制文件";

// The name a backup folder has while it is written or removed: "velquarry_partial_<stamp><suffix>".
fs::path partial_name(const fs::path& backup_dir, const char* suffix) {
    std::string name = platform::path_to_utf8(backup_dir.filename());
    if (name.starts_with(BACKUP_FOLDER_PREFIX)) {
        name.erase(0, std::string_view(BACKUP_FOLDER_PREFIX).size());
    }
    return backup_dir.parent_path() / platform::path_from_utf8(PARTIAL_BACKUP_PREFIX + name + suffix);
}

// Removes a backup folder. It first loses its backup name, so that a removal cut short leaves no
// half-emptied backup in the list (what is left goes with the next backup's leftovers).
void discard_backup(const fs::path& backup_dir) noexcept {
    try {
        const fs::path aside = partial_name(backup_dir, ".removed");
        remove_tree_ignoring_errors(aside);
        std::error_code error;
        fs::rename(backup_dir, aside, error);
        remove_tree_ignoring_errors(error ? backup_dir : aside);
    } catch (...) {
        remove_tree_ignoring_errors(backup_dir);
    }
}

// Copies the saves and the configuration into a folder beside `backup_dir` and gives it that name
// once both are there; a backup of the same name (made within the same second) is replaced then.
// On a failure the partial folder goes again. The files copied go to `progress`.
void write_backup(const fs::path& save_dir, const fs::path& config_dir, const fs::path& backup_dir,
                  TaskProgressBoard::Task& progress) {
    const fs::path partial = partial_name(backup_dir, "");
    try {
        std::error_code error;
        const bool with_saves = fs::exists(save_dir, error);
        const bool with_config = fs::exists(config_dir, error);
        std::uintmax_t total = 0;
        if (progress.active()) {
            total = (with_saves ? count_folder_files(save_dir, partial) : 0) +
                    (with_config ? count_folder_files(config_dir, partial) : 0);
        }
        std::uintmax_t copied = 0;
        progress.report(BACKUP_STAGE, 0, total);
        const auto file_copied = [&] { progress.report(BACKUP_STAGE, ++copied, total); };
        fs::create_directories(partial);
        if (with_saves) {
            copy_folder_tree(save_dir, partial / "SaveGames", partial, file_copied);
        }
        if (with_config) {
            copy_folder_tree(config_dir, partial / "Config", partial, file_copied);
        }
        if (fs::exists(fs::symlink_status(backup_dir))) {
            discard_backup(backup_dir);
        }
        fs::rename(partial, backup_dir);
    } catch (...) {
        remove_tree_ignoring_errors(partial);
        throw;
    }
}

}  // namespace

BackupManager::BackupManager(const Services& services, ConfigStore& config)
    : services_(services), config_(config) {}

BackupManager::~BackupManager() {
    thread_.request_stop();
}

void BackupManager::start_backup_manager() {
    if (thread_.joinable()) {
        return;
    }
    backup_thread_running_ = true;
    thread_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            backup_pass();
            sleep_unless_stopped(stop, services_.timings.backup_check_interval);
        }
    });
}

std::chrono::system_clock::duration BackupManager::backup_interval() {
    // Not get<>(): a typed interval outside the step buttons' range is the user's choice, and a
    // hand-edited fraction of a minute has always counted as such.
    const Json value = config_.read([](const Json& settings) {
        const Json* stored = find_stored(settings, Setting::BackupInterval);
        return stored != nullptr ? *stored : Json(DEFAULT_INTERVAL_MINUTES);
    });
    double minutes = DEFAULT_INTERVAL_MINUTES;
    if (value.is_number() && std::isfinite(value.get<double>())) {
        minutes = std::clamp(value.get<double>(), -MAX_INTERVAL_MINUTES, MAX_INTERVAL_MINUTES);
        bad_interval_logged_ = false;
    } else if (!bad_interval_logged_) {
        // Only a hand-edited file holds such a value; say so once, not every pass.
        services_.log.log_message("⚠️ 备份间隔 (backup_interval) 不是数字: " + value.dump() +
                                  "，按默认 30 分钟计算");
        bad_interval_logged_ = true;
    }
    return std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double, std::ratio<60>>(minutes));
}

void BackupManager::backup_pass() {
    try {
        if (!config_.get<Setting::EnableAutoBackup>()) {
            return;
        }
        const auto now = services_.clock.now();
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
        services_.log.log_message(std::string("❌ 自动备份检查失败: ") + e.what());
    } catch (...) {
        services_.log.log_message("❌ 自动备份检查失败");
    }
}

bool BackupManager::perform_backup() noexcept {
    bool done = false;
    try {
        std::lock_guard backup_lock(backup_mutex_);
        done = back_up_locked(config_.snapshot(), BackupMode::SameSecondReplaces).has_value();
    } catch (...) {
        services_.log.log_message("❌ 备份失败: 未知错误");
    }
    publish(done ? ProgramEventKind::BackupMade : ProgramEventKind::BackupFailed);
    return done;
}

std::optional<size_t> BackupManager::back_up_locked(const Json& settings, BackupMode mode) {
    const std::string install_path = get_setting<Setting::InstallPath>(settings);
    if (install_path.empty()) {
        services_.log.log_message("❌ 备份失败：未设置安装路径");
        return std::nullopt;
    }
    const fs::path server_dir = platform::path_from_utf8(install_path) / "server";
    std::error_code error;
    if (!fs::exists(server_dir, error)) {
        services_.log.log_message("❌ 备份失败：服务器路径不存在");
        return std::nullopt;
    }
    try {
        const std::string folder_name =
            BACKUP_FOLDER_PREFIX + format_local(services_.clock.now(), "%Y%m%d_%H%M%S");
        const fs::path save_dir = platform::path_from_utf8(get_setting<Setting::SaveGamePath>(settings));
        const fs::path config_dir = server_config_dir(install_path);
        const Json* locations = find_stored(settings, Setting::BackupLocations);
        if (locations == nullptr || !locations->is_array()) {
            throw std::runtime_error("backup_locations 不是列表");
        }
        size_t written = 0;
        auto progress = begin_progress(TaskKind::Backup, std::string(BACKUP_STAGE));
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
            fs::path backup_dir = location_dir / folder_name;
            // Another backup within the same second is replaced; the one before a restore never
            // replaces a backup (it may be the very one being restored).
            for (int n = 2; mode == BackupMode::NewFolder && fs::exists(fs::symlink_status(backup_dir));
                 ++n) {
                backup_dir = location_dir / (folder_name + "_" + std::to_string(n));
            }
            fs::create_directories(location_dir);
            remove_partial_backups(location_dir);
            services_.log.log_message("📦 备份中: " + platform::path_to_utf8(backup_dir));
            write_backup(save_dir, config_dir, backup_dir, progress);
            ++written;
            cleanup_old_backups(location_dir);
        }
        if (written == 0) {
            // Nothing was kept anywhere: no backup was made, and whoever relies on one must know.
            services_.log.log_message(NO_BACKUP_LOCATION_TEXT);
            return std::nullopt;
        }
        services_.log.log_message("✅ 备份完成");
        return written;
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("❌ 备份失败: ") + e.what());
        return std::nullopt;
    }
}

bool BackupManager::restore_backup(const fs::path& backup,
                                   const std::function<bool()>& may_replace) noexcept {
    bool restored = false;
    try {
        std::lock_guard backup_lock(backup_mutex_);
        restored = restore_locked(backup, may_replace);
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("❌ 还原失败: ") + e.what());
    } catch (...) {
        services_.log.log_message("❌ 还原失败: 未知错误");
    }
    publish(restored ? ProgramEventKind::BackupRestored : ProgramEventKind::BackupRestoreFailed);
    return restored;
}

bool BackupManager::restore_locked(const fs::path& backup, const std::function<bool()>& may_replace) {
    const Json settings = config_.snapshot();
    const std::string save_text = get_setting<Setting::SaveGamePath>(settings);
    if (save_text.empty()) {
        services_.log.log_message("❌ 还原失败：未设置存档目录");
        return false;
    }
    const fs::path save_dir = platform::path_from_utf8(save_text);
    if (!fs::is_directory(backup / "SaveGames")) {
        services_.log.log_message("❌ 还原失败：备份中没有存档 (SaveGames)");
        return false;
    }
    const std::string install_path = get_setting<Setting::InstallPath>(settings);
    // The configuration goes back into an installed server only (never into a folder made up).
    const bool with_config = !install_path.empty() && fs::is_directory(backup / "Config") &&
                             fs::is_directory(platform::path_from_utf8(install_path) / "server");
    const fs::path config_dir = with_config ? server_config_dir(install_path) : fs::path();
    // Swapping a folder out moves everything below it; a backup location in there would go with
    // the old saves.
    if (holds_backup_location(settings, save_dir) ||
        (with_config && holds_backup_location(settings, config_dir))) {
        services_.log.log_message("❌ 还原失败：备份位置在存档或配置目录之内，无法替换该目录");
        return false;
    }

    services_.log.log_message("📂 正在复制备份: " + platform::path_to_utf8(backup));
    auto progress = begin_progress(TaskKind::Restore, "复制备份");
    std::uintmax_t total = 0;
    if (progress.active()) {
        total = count_folder_files(backup / "SaveGames") +
                (with_config ? count_folder_files(backup / "Config") : 0);
    }
    std::uintmax_t copied = 0;
    progress.report("复制备份", 0, total);
    const auto file_copied = [&] { progress.report("复制备份", ++copied, total); };
    // Both copies are made before anything is replaced (the safety backup's retention may even
    // remove the backup being restored).
    FolderSwap saves(backup / "SaveGames", save_dir, file_copied);
    std::optional<FolderSwap> config;
    if (with_config) {
        config.emplace(backup / "Config", config_dir, file_copied);
    }
    services_.log.log_message("🛟 还原前先备份当前存档...");
    const auto written = back_up_locked(settings, BackupMode::NewFolder);
    if (!written || *written == 0) {
        services_.log.log_message("❌ 还原失败：无法备份当前存档，存档未改动");
        return false;
    }
    if (may_replace && !may_replace()) {
        return false;
    }
    progress.report("替换存档", copied, total);
    saves.swap_in();
    if (config) {
        try {
            config->swap_in();
        } catch (...) {
            saves.undo();
            throw;
        }
        config->finish();
    }
    saves.finish();
    services_.log.log_message("✅ 已还原备份 " + platform::path_to_utf8(backup.filename()) + ": 存档" +
                              (config ? "和服务器配置" : ""));
    return true;
}

TaskProgressBoard::Task BackupManager::begin_progress(TaskKind kind, std::string stage) {
    TaskProgressBoard* board = progress_;
    return board != nullptr ? board->begin(kind, ProgressUnit::Files, std::move(stage))
                            : TaskProgressBoard::Task{};
}

void BackupManager::cleanup_old_backups(const fs::path& location) noexcept {
    try {
        // Not get<>(): any typed retention counts (a negative one removes that many of the
        // oldest), and a value that is no number leaves the backups alone rather than guess.
        const Json retain_value = config_.read([](const Json& settings) {
            const Json* stored = find_stored(settings, Setting::BackupRetain);
            return stored != nullptr ? *stored : Json(default_number(Setting::BackupRetain));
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
                backups.push_back({entry.path(), backup_creation_time(entry.path())});
            }
        }
        std::stable_sort(backups.begin(), backups.end(),
                         [](const Backup& a, const Backup& b) { return a.created > b.created; });
        const auto count = static_cast<double>(backups.size());
        // Keep the first `retain`; a negative retention −k removes the k oldest.
        const double first_removed =
            retain_real >= 0 ? std::min(retain_real, count) : std::max(0.0, count + retain_real);
        for (auto i = static_cast<size_t>(first_removed); i < backups.size(); ++i) {
            discard_backup(backups[i].path);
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
    services_.view.set_button_state(ButtonKey::Backup, false);
    services_.log.log_message(">>> 手动备份");
    manual_worker_ = std::jthread([this] {
        perform_backup();
        services_.dispatcher.post([this] {
            manual_running_ = false;
            services_.view.set_button_state(ButtonKey::Backup, true);
        });
    });
}

void BackupManager::publish(ProgramEventKind kind) noexcept {
    if (ProgramEvents* events = events_.load()) {
        try {
            events->publish({kind, services_.clock.now()});
        } catch (...) {
            // Out of memory for one event: its readers go without it.
        }
    }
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
