#pragma once
// "立即更新": downloads the package the verified release metadata names, checks it, unpacks it,
// and only then stops the game server this program started (with its save), puts the files in
// place, records the version in the update history and restarts the program as the new version.
// Any failure before the switch leaves the server as it was. The work runs on a worker; the window
// only hears of it through posts, and may read the progress and cancel the download.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/worker_threads.h"
#include "update/package_download.h"
#include "update/package_install.h"
#include "update/update_checker.h"
#include "update/update_state.h"
#include "update/version_install.h"

namespace vq {

inline constexpr std::string_view UPDATE_ALREADY_RUNNING = "已有更新正在进行，请等待它完成后再试";
inline constexpr std::string_view SKIPPED_FILES_NOTE = "未能替换的文件（程序下次启动时重试）: ";
inline constexpr std::string_view CONFLICTING_FILES_NOTE =
    "未能安装的文件（同名文件夹占用，请手动移走后重新更新）: ";
inline constexpr std::string_view UPDATE_CANCELLED = "更新已取消";

// Where an install stands, for a progress bar: bytes of the package so far and expected.
struct UpdateProgress {
    bool running = false;
    bool downloading = false;
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
};

class UpdateInstaller {
public:
    UpdateInstaller(const Services& services, SelfUpdateContext& context, UpdateState& state,
                    UpdateChecker& checker);
    ~UpdateInstaller();

    // Interface thread.
    void _start_update(const std::string& version);

    // The worker's steps, in order.
    void _cleanup_temp() const;
    // The package of the release the last check offered, when it is `version`.
    std::optional<VerifiedPackage> _download_update(const std::string& version);
    std::optional<std::filesystem::path> _apply_update(VerifiedPackage package);
    void _apply_update_in_place(const std::filesystem::path& source, const std::string& version);
    // The same into a new version folder, switched to by the version pointer; returns the
    // server's lease, taken right before the switch.
    MaintenanceHold _apply_update_as_version(const VersionInstallPlan& plan,
                                             const std::filesystem::path& source, const std::string& version);
    // Interface thread, after a successful install.
    void _refresh_after_update(const std::string& version, const InstallCounts& counts);

    // From "立即更新" until the check button is given back.
    bool update_running() const { return running_.load(); }
    // Any thread.
    UpdateProgress progress() const;
    // Any thread: ends a download under way ("更新已取消"); nothing once the files are switching.
    void cancel_update();

    std::filesystem::path temp_dir() const { return context_.program_dir / TEMP_DOWNLOAD_DIR; }

private:
    void run_update(const std::string& version);
    // The one place the install stops the game server: right before the switch.
    MaintenanceHold stop_server_for_switch();
    void set_progress(bool downloading, std::uint64_t received, std::uint64_t expected);
    std::filesystem::path program_file() const;
    // The history line, the summary and the refresh once the new version is in place.
    void report_installed(const std::string& version, const InstallCounts& counts);

    const Services services_;
    SelfUpdateContext& context_;
    UpdateState& state_;
    UpdateChecker& checker_;
    std::atomic<bool> running_{false};
    mutable std::mutex progress_mutex_;
    UpdateProgress progress_;
    std::stop_source cancel_;
    MaintenanceHold kept_lease_;  // the worker's; the server's lease after a successful install
    WorkerThreads workers_;       // last: joined before the rest goes
};

}  // namespace vq
