#pragma once
// Everything that runs SteamCMD on the server's folder, in one place: installing or updating the
// server, SteamCMD's own update, and the check for a newer server build. Two SteamCMD runs on the
// same folder would meet in its cache and manifests, so they take turns here: the check never
// starts while an install or a SteamCMD update runs; an install, being what the user asked for,
// ends a running check first; a SteamCMD update waits until the check is over; and every install
// is followed by a check, so that the dashboard shows the build just installed.

#include <functional>
#include <memory>
#include <optional>

#include "install/server_auto_update.h"
#include "install/server_build_check.h"
#include "install/server_installer.h"

namespace vq {

// What the automatic update of the server needs from beyond SteamCMD's concern.
struct AutoUpdateHooks {
    // Read at every look (interface thread).
    std::function<AutoUpdateSetting()> setting;
    // Worker: one backup of the saves; false after a failure.
    std::function<bool()> back_up;
    // Any thread: players online, as the server's API last said; nothing while it does not answer.
    std::function<std::optional<int>()> players_online;
    ProgramEvents* events = nullptr;
};

class ServerInstallation {
public:
    // `installer_context.after_install` is taken over: the check after an install is wired here.
    ServerInstallation(const Services& services, ServerInstallerContext installer_context);
    ServerInstallation(const ServerInstallation&) = delete;
    ServerInstallation& operator=(const ServerInstallation&) = delete;

    // Interface thread: the dashboard's install button; a running build check gives way to it.
    void install_server();
    // Interface thread: the dashboard's SteamCMD button; refused (one log line) while the build
    // check runs SteamCMD.
    void update_steamcmd();
    // Interface thread: "🔎 检查服务器更新" and the start-up check.
    void check_server_update() { build_check_.check_server_update(); }
    // Interface thread, once at start-up: the automatic update of the server from here on (it
    // acts only while its setting is on).
    void start_auto_update(AutoUpdateHooks hooks);
    // Interface thread, often: the automatic update's look (scheduled check, update when due).
    void look_for_auto_update();
    // The automatic update runs SteamCMD (installs and SteamCMD's update wait for it).
    bool auto_update_running() const { return auto_update_ && auto_update_->running(); }

    ServerInstaller& installer() { return installer_; }
    const ServerBuildCheck& build_check() const { return build_check_; }

private:
    std::optional<BuildCheckTarget> build_check_target() const;

    const Services services_;
    FormVars& vars_;
    ServerSupervisor& server_;
    ActivityLog& log_;
    TaskProgressBoard* progress_;
    // The installer first: the check asks it whether SteamCMD is installing. Destroyed in reverse,
    // so a check still running is joined before the installer goes.
    ServerInstaller installer_;
    ServerBuildCheck build_check_;
    // After the check it listens to; goes (and waits for its worker) before the check.
    std::unique_ptr<ServerAutoUpdate> auto_update_;
};

}  // namespace vq
