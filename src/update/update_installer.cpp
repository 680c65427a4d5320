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

UpdateInstaller::UpdateInstaller(SelfUpdateContext& context, UpdateState& state, UpdateChecker& checker)
    : context_(context), state_(state), checker_(checker) {}

UpdateInstaller::~UpdateInstaller() {
    workers_.stop_and_join();
}

void UpdateInstaller::_start_update(const std::string& version) {
    running_ = true;
    context_.log.log_message(">>> 更新至 " + version + "...");
    context_.view.set_button_state("check_update", false);
    workers_.spawn([this, version] { run_update(version); });
}

void UpdateInstaller::run_update(const std::string& version) {
    try {
        if (context_.server_running && context_.server_running()) {
            context_.stop_server();
            // The server is not started again after the update.
            workers_.sleep_for(context_.timings.update_stop_wait);
        }
        _cleanup_temp();
        const auto package = _download_update(version);
        if (!package) {
            throw UpdateFailure("下载失败");
        }
        const auto source = _apply_update(*package);
        if (!source) {
            throw UpdateFailure("解压失败");
        }
        checker_.save_update_log(version, state_.latest_changelog());
        _apply_update_in_place(*source, version);
    } catch (const std::exception& e) {
        context_.dispatcher.post([this, text = std::string(e.what())] {
            context_.view.show_message(MessageKind::Error, "更新错误", text);
        });
    }
    context_.dispatcher.post([this] {
        running_ = false;
        context_.view.set_button_state("check_update", true);
    });
}

void UpdateInstaller::_cleanup_temp() const {
    std::error_code ignored;
    fs::remove_all(temp_dir(), ignored);
}

std::optional<fs::path> UpdateInstaller::_download_update(const std::string& version) {
    try {
        fs::create_directories(temp_dir());
        const fs::path package = temp_dir() / UPDATE_ZIP_NAME;
        net::GetOptions options;
        options.connect_timeout = context_.timings.update_download_timeout;
        options.read_timeout = context_.timings.update_download_timeout;
        download_verified_package(context_.source, version, package, options, context_.log);
        return package;
    } catch (const std::exception& e) {
        context_.log.log_message(std::string("下载失败: ") + e.what());
        _cleanup_temp();
        return std::nullopt;
    }
}

std::optional<fs::path> UpdateInstaller::_apply_update(const fs::path& package) {
    try {
        return unpack_update_package(package, temp_dir() / "ext");
    } catch (const std::exception& e) {
        context_.log.log_message(std::string("解压失败: ") + e.what());
        return std::nullopt;
    }
}

void UpdateInstaller::_apply_update_in_place(const fs::path& source, const std::string& version) {
    const InstallCounts counts = install_update_files(source, context_.program_dir, context_.log);
    _cleanup_temp();
    std::string summary = "✅ 更新完成: 已替换 " + std::to_string(counts.copied) + " 个文件";
    if (counts.skipped != 0) {
        summary += ", 跳过 " + std::to_string(counts.skipped) + " 个";
    }
    context_.log.log_message(summary);
    context_.dispatcher.post([this, version, counts] { _refresh_after_update(version, counts); });
}

void UpdateInstaller::_refresh_after_update(const std::string& version, const InstallCounts& counts) {
    state_.set_local_version(version);
    context_.view.set_window_title("Velquarry服务器管理器 " + version);
    context_.view.build_ui();
    context_.view.switch_view("about");
    std::string text =
        "已成功更新至 " + version + "！\n\n已替换 " + std::to_string(counts.copied) + " 个文件";
    if (counts.skipped != 0) {
        // Such files keep their old version until an update can replace them.
        text += "\n跳过 " + std::to_string(counts.skipped) +
                " 个被占用文件（未能替换，请关闭占用它们的程序后重新更新）";
    }
    text += "\n\n程序将重新启动以完成更新。";
    context_.view.show_message(MessageKind::Info, "更新成功", text);
    if (context_.relaunch) {
        context_.relaunch();
    }
}

}  // namespace vq
