#include "update/update_installer.h"

#include <stdexcept>

#include "platform/paths.h"
#include "update/package_download.h"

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
    // Taken here, on the interface thread, so that no start slips in before the worker runs.
    MaintenanceHold hold =
        context_.take_maintenance_hold ? context_.take_maintenance_hold() : MaintenanceHold{};
    workers_.spawn([this, version, hold = std::move(hold)]() mutable {
        run_update(version);
        hold.release();
    });
}

void UpdateInstaller::run_update(const std::string& version) {
    MaintenanceHold lease;
    try {
        bool stopped = false;
        if (context_.take_lease) {
            lease = context_.take_lease(stopped);
        }
        if (stopped) {
            workers_.sleep_for(services_.timings.update_stop_wait);
        }
        _cleanup_temp();
        auto package = _download_update(version);
        if (!package) {
            throw UpdateFailure("下载失败");
        }
        const auto source = _apply_update(std::move(*package));
        if (!source) {
            throw UpdateFailure("解压失败");
        }
        checker_.save_update_log(version, state_.latest_changelog());
        _apply_update_in_place(*source, version);
        // Kept until the program ends: the new program decides about the server at its start.
        // A failure lets the lease go, and the server returns to what it was meant to be.
        kept_lease_ = std::move(lease);
    } catch (const std::exception& e) {
        services_.dispatcher.post([this, text = std::string(e.what())] {
            services_.view.show_message(MessageKind::Error, "更新错误", text);
        });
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

std::optional<VerifiedPackage> UpdateInstaller::_download_update(const std::string& version) {
    try {
        fs::create_directories(temp_dir());
        net::GetOptions options;
        options.connect_timeout = services_.timings.update_download_timeout;
        options.read_timeout = services_.timings.update_download_timeout;
        return download_verified_package(context_.source, version, temp_dir() / UPDATE_ZIP_NAME, options,
                                         services_.log);
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("下载失败: ") + e.what());
        _cleanup_temp();
        return std::nullopt;
    }
}

std::optional<fs::path> UpdateInstaller::_apply_update(VerifiedPackage package) {
    try {
        // Unpacked through the handle the signature was checked through; closed on return, so
        // that the download folder can go (Windows deletes no open file).
        return unpack_update_package(*package.stream, temp_dir() / "ext");
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("解压失败: ") + e.what());
        return std::nullopt;
    }
}

void UpdateInstaller::_apply_update_in_place(const fs::path& source, const std::string& version) {
    const InstallCounts counts = install_update_files(source, context_.program_dir, services_.log,
                                                      InstallOptions{platform::executable_path(), {}});
    _cleanup_temp();
    if (!counts.skipped_files.empty()) {
        // The entry written before the copy takes this one's place in the history: it names what
        // the next start still has to put in place.
        std::string names;
        for (const auto& name : counts.skipped_files) {
            names += (names.empty() ? "" : ", ") + name;
        }
        checker_.save_update_log(
            version, state_.latest_changelog() + "\n\n" + std::string(SKIPPED_FILES_NOTE) + names);
    }
    std::string summary = "✅ 更新完成: 已替换 " + std::to_string(counts.copied) + " 个文件";
    if (counts.skipped != 0) {
        summary += ", 跳过 " + std::to_string(counts.skipped) + " 个";
    }
    services_.log.log_message(summary);
    services_.dispatcher.post([this, version, counts] { _refresh_after_update(version, counts); });
}

void UpdateInstaller::_refresh_after_update(const std::string& version, const InstallCounts& counts) {
    state_.set_local_version(version);
    services_.view.set_window_title("Velquarry服务器管理器 " + version);
    services_.view.build_ui();
    services_.view.switch_view("about");
    std::string text =
        "已成功更新至 " + version + "！\n\n已替换 " + std::to_string(counts.copied) + " 个文件";
    if (counts.skipped != 0) {
        // Their new versions wait beside them; the next start puts them in place.
        text += "\n跳过 " + std::to_string(counts.skipped) + " 个被占用文件（下次启动后生效）";
    }
    text += "\n\n程序将重新启动以完成更新。";
    // Before the box, which waits for the owner: the notification goes out meanwhile.
    checker_.publish(ProgramEventKind::ProgramUpdated, version);
    services_.view.show_message(MessageKind::Info, "更新成功", text);
    if (context_.relaunch) {
        context_.relaunch();
    }
}

}  // namespace vq
