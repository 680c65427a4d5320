#include "install/server_installation.h"

#include <utility>

namespace vq {
namespace {

ServerInstallerContext with_check_after_install(ServerInstallerContext context, std::function<void()> check) {
    context.after_install = std::move(check);
    return context;
}

}  // namespace

ServerInstallation::ServerInstallation(const Services& services, ServerInstallerContext installer_context)
    : services_(services),
      vars_(installer_context.vars),
      server_(installer_context.server),
      log_(services.log),
      progress_(installer_context.progress),
      installer_(services,
                 with_check_after_install(installer_context, [this] { build_check_.check_server_update(); })),
      build_check_(services, ServerBuildCheck::Context{[this] { return build_check_target(); },
                                                       [this] {
                                                           return installer_.install_running() ||
                                                                  installer_.steamcmd_update_running() ||
                                                                  auto_update_running();
                                                       }}) {}

void ServerInstallation::install_server() {
    if (auto_update_running()) {
        log_.log_message(AUTO_UPDATE_RUNNING_TEXT);
        return;
    }
    build_check_.cancel_then([this] { installer_.install_server(); });
}

void ServerInstallation::start_auto_update(AutoUpdateHooks hooks) {
    auto_update_ = std::make_unique<ServerAutoUpdate>(
        services_, ServerAutoUpdate::Context{
                       vars_, server_, build_check_, std::move(hooks.setting),
                       [this] {
                           return installer_.install_running() || installer_.steamcmd_update_running() ||
                                  installer_.question_open();
                       },
                       std::move(hooks.back_up), std::move(hooks.players_online), hooks.events, progress_});
}

void ServerInstallation::look_for_auto_update() {
    if (auto_update_) {
        auto_update_->look();
    }
}

void ServerInstallation::update_steamcmd() {
    if (auto_update_running()) {
        log_.log_message(AUTO_UPDATE_RUNNING_TEXT);
        return;
    }
    if (build_check_.running()) {
        log_.log_message("⏳ 正在检查服务器更新，请稍后再更新 SteamCMD");
        return;
    }
    installer_.update_steamcmd();
}

std::optional<BuildCheckTarget> ServerInstallation::build_check_target() const {
    const auto paths = server_.get_paths();
    if (!paths) {
        return std::nullopt;
    }
    return BuildCheckTarget{paths->steamcmd_program, paths->steamcmd_dir, paths->server_dir,
                            vars_.get<Setting::Branch>()};
}

}  // namespace vq
