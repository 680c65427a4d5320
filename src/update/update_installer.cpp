#include "update/update_installer.h"

#include <stdexcept>

#include "core/program_version.h"
#include "platform/file_errors.h"
#include "platform/paths.h"
#include "platform/version_layout.h"
#include "update/package_download.h"
#include "update/update_marker.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// A failure that ends the install; its text is what the error box shows.
class UpdateFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

UpdateInstaller::UpdateInstaller(const Services& services, SelfUpdateContext& context, UpdateState& state,
                                 UpdateChecker& checker)
    : services_(services), context_(context), state_(state), checker_(checker) {}

UpdateInstaller::~UpdateInstaller() {
    workers_.stop_and_join();
}

void UpdateInstaller::_start_update(const std::string& version) {
    // Two new-version dialogs can be open at once; the second "立即更新" must not start a worker
    // on the first one's download folder, staged files and journal.
    if (running_.exchange(true)) {
        services_.view.show_message(MessageKind::Warning, "提示", std::string(UPDATE_ALREADY_RUNNING));
        return;
    }
    services_.log.log_message(">>> 更新至 " + version + "...");
    services_.view.set_button_state(ButtonKey::CheckUpdate, false);
    {
        std::lock_guard lock(progress_mutex_);
        cancel_ = std::stop_source();
        progress_ = UpdateProgress{true, false, 0, 0};
    }
    // Taken here, on the interface thread, so that no start slips in before the worker runs.
    MaintenanceHold hold =
        context_.take_maintenance_hold ? context_.take_maintenance_hold() : MaintenanceHold{};
    workers_.spawn([this, version, hold = std::move(hold)]() mutable {
        run_update(version);
        hold.release();
    });
}

UpdateProgress UpdateInstaller::progress() const {
    std::lock_guard lock(progress_mutex_);
    return progress_;
}

void UpdateInstaller::cancel_update() {
    std::lock_guard lock(progress_mutex_);
    cancel_.request_stop();
}

void UpdateInstaller::set_progress(bool downloading, std::uint64_t received, std::uint64_t expected) {
    std::lock_guard lock(progress_mutex_);
    progress_.downloading = downloading;
    progress_.received = received;
    progress_.expected = expected;
}

MaintenanceHold UpdateInstaller::stop_server_for_switch() {
    bool stopped = false;
    MaintenanceHold lease = context_.take_lease ? context_.take_lease(stopped) : MaintenanceHold{};
    if (stopped) {
        workers_.sleep_for(services_.timings.update_stop_wait);
    }
    return lease;
}

void UpdateInstaller::run_update(const std::string& version) {
    MaintenanceHold lease;
    try {
        _cleanup_temp();
        auto package = _download_update(version);
        if (!package) {
            throw UpdateFailure(cancel_.get_token().stop_requested() ? std::string(UPDATE_CANCELLED)
                                                                     : "下载失败");
        }
        const auto source = _apply_update(std::move(*package));
        if (!source) {
            _cleanup_temp();
            throw UpdateFailure("解压失败");
        }
        VersionInstallPlan plan;
        try {
            plan = plan_version_install(*source, context_.program_dir, program_file(), version);
        } catch (const std::exception& e) {
            throw UpdateFailure(e.what());
        }
        if (plan.shape == InstallShape::InPlace) {
            // The server runs until here; the owner stops it with a save and holds it off.
            lease = stop_server_for_switch();
            _apply_update_in_place(*source, version);
        } else {
            lease = _apply_update_as_version(plan, *source, version);
        }
        // Kept until the program ends: the new program decides about the server at its start.
        // A failure lets the lease go, and the server returns to what it was meant to be.
        kept_lease_ = std::move(lease);
    } catch (const std::exception& e) {
        _cleanup_temp();
        services_.dispatcher.post([this, text = std::string(e.what())] {
            services_.view.show_message(MessageKind::Error, "更新错误", text);
        });
    }
    {
        std::lock_guard lock(progress_mutex_);
        progress_ = UpdateProgress{};
    }
    services_.dispatcher.post([this] {
        running_ = false;
        services_.view.set_button_state(ButtonKey::CheckUpdate, true);
    });
}

void UpdateInstaller::_cleanup_temp() const {
    std::error_code ignored;
    fs::remove_all(temp_dir(), ignored);
}

namespace {

// "磁盘空间不足" for a full disk, however deep the failure came from.
std::string failure_text(const std::exception& e) {
    if (const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&e)) {
        if (platform::is_disk_full(file_error->code())) {
            return std::string(DISK_FULL);
        }
    }
    return e.what();
}

}  // namespace

std::optional<VerifiedPackage> UpdateInstaller::_download_update(const std::string& version) {
    try {
        const auto release = state_.offered_release();
        if (!release || release->version != version) {
            throw std::runtime_error("没有 " + version + " 经过验证的更新信息，请重新检查更新");
        }
        net::GetOptions options;
        options.connect_timeout = services_.timings.update_download_timeout;
        options.read_timeout = services_.timings.update_download_timeout;
        options.total_timeout = services_.timings.update_download_deadline;
        {
            std::lock_guard lock(progress_mutex_);
            options.stop = cancel_.get_token();
        }
        set_progress(true, 0, release->package_size);
        auto package = download_verified_package(context_.source, *release, options, services_.log,
                                                 [this](std::uint64_t received, std::uint64_t expected) {
                                                     set_progress(true, received, expected);
                                                 });
        set_progress(false, release->package_size, release->package_size);
        return package;
    } catch (const std::exception& e) {
        set_progress(false, 0, 0);
        if (cancel_.get_token().stop_requested()) {
            services_.log.log_message("⚠️ " + std::string(UPDATE_CANCELLED));
        } else {
            services_.log.log_message(std::string("下载失败: ") + e.what());
        }
        _cleanup_temp();
        return std::nullopt;
    }
}

std::optional<fs::path> UpdateInstaller::_apply_update(VerifiedPackage package) {
    try {
        // The very bytes that were verified; nothing is read back from the download folder.
        return unpack_update_package(std::string_view(package.bytes), temp_dir() / "ext");
    } catch (const std::exception& e) {
        services_.log.log_message("解压失败: " + failure_text(e));
        return std::nullopt;
    }
}

void UpdateInstaller::_apply_update_in_place(const fs::path& source, const std::string& version) {
    InstallCounts counts;
    try {
        counts = install_update_files(source, context_.program_dir, services_.log,
                                      InstallOptions{program_file(), {}});
    } catch (const std::exception& e) {
        throw UpdateFailure(failure_text(e));
    }
    _cleanup_temp();
    report_installed(version, counts);
}

fs::path UpdateInstaller::program_file() const {
    return context_.program_file.empty() ? platform::executable_path() : context_.program_file;
}

MaintenanceHold UpdateInstaller::_apply_update_as_version(const VersionInstallPlan& plan,
                                                          const fs::path& source,
                                                          const std::string& version) {
    InstallCounts counts;
    MaintenanceHold lease;
    try {
        counts.copied = count_files(plan.version_source);
        place_version_folder(plan, context_.program_dir);
    } catch (const std::exception& e) {
        throw UpdateFailure("无法写入新版本: " + failure_text(e));
    }
    try {
        // The new version is whole on disk; the owner stops the server with a save right before
        // the pointer names it.
        lease = stop_server_for_switch();
        switch_to_version(plan, source, context_.program_dir, program_file());
    } catch (const std::exception& e) {
        if (platform::read_version_pointer(context_.program_dir)
                .value_or(platform::VersionPointer{})
                .current != plan.version) {
            std::error_code ignored;
            fs::remove_all(platform::version_dir(context_.program_dir, plan.version), ignored);
        }
        throw UpdateFailure("无法切换到新版本: " + failure_text(e));
    }
    _cleanup_temp();
    services_.log.log_message("✅ 已切换至版本 " + plan.version);
    report_installed(version, counts);
    return lease;
}

void UpdateInstaller::report_installed(const std::string& version, const InstallCounts& counts) {
    // Only now is the version installed: the history says so.
    std::string changelog = state_.latest_changelog();
    const auto note = [&](std::string_view title, const std::vector<std::string>& files) {
        if (!files.empty()) {
            std::string names;
            for (const auto& name : files) {
                names += (names.empty() ? "" : ", ") + name;
            }
            changelog += "\n\n" + std::string(title) + names;
        }
    };
    // What the next start still has to put in place, and what it will not.
    note(SKIPPED_FILES_NOTE, counts.skipped_files);
    note(CONFLICTING_FILES_NOTE, counts.conflicting_files);
    checker_.save_update_log(version, changelog);
    std::string summary = "✅ 更新完成: 已替换 " + std::to_string(counts.copied) + " 个文件";
    if (counts.skipped != 0) {
        summary += ", 跳过 " + std::to_string(counts.skipped) + " 个";
    }
    if (!counts.conflicting_files.empty()) {
        summary += ", 未能安装 " + std::to_string(counts.conflicting_files.size()) + " 个";
    }
    services_.log.log_message(summary);
    services_.dispatcher.post([this, version, counts] { _refresh_after_update(version, counts); });
}

void UpdateInstaller::_refresh_after_update(const std::string& version, const InstallCounts& counts) {
    // The new version tells of the update at its first start: a message sent from here could be
    // lost when this version ends right after the box.
    try {
        write_update_marker(context_.program_dir, {state_.local_version(), version});
    } catch (const std::exception& e) {
        services_.log.log_message(
            std::string("⚠️ 无法记录本次更新，不会发送更新通知: ") + e.what());
    }
    state_.set_local_version(version);
    services_.view.set_window_title(program_title(version));
    services_.view.build_ui();
    services_.view.switch_view("about");
    std::string text =
        "已成功更新至 " + version + "！\n\n已替换 " + std::to_string(counts.copied) + " 个文件";
    if (counts.skipped != 0) {
        // Their new versions wait beside them; the next start puts them in place.
        text += "\n跳过 " + std::to_string(counts.skipped) + " 个被占用文件（下次启动后生效）";
    }
    if (!counts.conflicting_files.empty()) {
        text += "\n" + std::to_string(counts.conflicting_files.size()) + " 个文件未能安装（同名文件夹占用）";
    }
    text += "\n\n程序将重新启动以完成更新。";
    services_.view.show_message(MessageKind::Info, "更新成功", text);
    if (context_.relaunch) {
        context_.relaunch();
    }
}

}  // namespace vq
