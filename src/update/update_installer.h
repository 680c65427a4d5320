#pragma once
// "立即更新": stops the game server this program started, downloads and verifies the package,
// unpacks it, records the version in the update history, puts the files in place and restarts
// the program as the new version. The work runs on a worker; the window only hears of it through
// posts.

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "core/worker_threads.h"
#include "update/package_download.h"
#include "update/package_install.h"
#include "update/update_checker.h"
#include "update/update_state.h"

namespace vq {

inline constexpr std::string_view UPDATE_ALREADY_RUNNING = "已有更新正在进行，请等待它完成后再试";
inline constexpr std::string_view SKIPPED_FILES_NOTE = "未能替换的文件（程序下次启动时重试）: ";

class UpdateInstaller {
public:
    UpdateInstaller(const Services& services, SelfUpdateContext& context, UpdateState& state,
                    UpdateChecker& checker);
    ~UpdateInstaller();

    // Interface thread.
    void _start_update(const std::string& version);

    // The worker's steps, in order.
    void _cleanup_temp() const;
    std::optional<VerifiedPackage> _download_update(const std::string& version);
    std::optional<std::filesystem::path> _apply_update(VerifiedPackage package);
    void _apply_update_in_place(const std::filesystem::path& source, const std::string& version);
    // Interface thread, after a successful install.
    void _refresh_after_update(const std::string& version, const InstallCounts& counts);

    // From "立即更新" until the check button is given back.
    bool update_running() const { return running_.load(); }

    std::filesystem::path temp_dir() const { return context_.program_dir / TEMP_DOWNLOAD_DIR; }

private:
    void run_update(const std::string& version);

    const Services services_;
    SelfUpdateContext& context_;
    UpdateState& state_;
    UpdateChecker& checker_;
    std::atomic<bool> running_{false};
    MaintenanceHold kept_lease_;  // the worker's; the server's lease after a successful install
    WorkerThreads workers_;       // last: joined before the rest goes
};

}  // namespace vq
