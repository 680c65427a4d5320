#pragma once
// Whether the game server has a newer build: reads the installed build from the app manifest and
// asks SteamCMD for the newest build of the chosen branch, on a worker, one check at a time and
// never while SteamCMD installs. The outcome goes to the dashboard's "server_build" and
// "server_update" labels and the install button's tooltip; a failure shows "检查失败" there and
// one log line, and changes nothing else.
//
// SteamCMD answers app_info_print from its cache, appcache/appinfo.vdf, which can hold an old
// build for a long time; the check removes it first so that the answer is fresh.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/theme_engine.h"
#include "core/activity_log.h"
#include "core/dispatcher.h"
#include "core/view.h"

namespace vq {

// What one check works on, taken from the settings on the interface thread.
struct BuildCheckTarget {
    std::filesystem::path steamcmd_program;
    std::filesystem::path steamcmd_dir;
    std::filesystem::path server_dir;
    std::string branch;
};

// What a check found: builds, or the reason it failed.
struct BuildCheckOutcome {
    std::string local;  // empty: not installed
    std::string remote;
    std::string failure;  // empty: the check worked
};

// SteamCMD's command line that prints the app's info after refreshing it.
std::vector<std::string> app_info_command(const std::filesystem::path& steamcmd_program);
// The whole check on the calling thread: manifest, cache removal, SteamCMD run, answer. Never throws.
BuildCheckOutcome run_build_check(const BuildCheckTarget& target);

class ServerBuildCheck {
public:
    struct Context {
        ActivityLog& log;
        Dispatcher& dispatcher;
        View& view;
        const ThemeEngine& theme;
        // Interface thread: the paths and branch of the moment; nothing without an install root.
        std::function<std::optional<BuildCheckTarget>()> target;
        // Interface thread: SteamCMD is installing or updating the server.
        std::function<bool()> installing;
    };

    explicit ServerBuildCheck(Context context);
    ~ServerBuildCheck();  // joins a running check (tests)
    ServerBuildCheck(const ServerBuildCheck&) = delete;
    ServerBuildCheck& operator=(const ServerBuildCheck&) = delete;

    // Interface thread: "🔎 检查服务器更新", the start-up check and the check after an install.
    // Does nothing while a check runs or SteamCMD installs, or without an install root.
    void check_server_update();
    // Interface thread.
    bool running() const { return running_; }

    // Interface thread: the labels and tooltip a freshly built dashboard shows.
    std::vector<LabelUpdate> labels() const;
    std::string install_tooltip() const;

private:
    void show(const BuildCheckOutcome& outcome);

    Context context_;
    bool running_ = false;
    std::optional<BuildCheckOutcome> shown_;  // the last outcome; nothing before the first
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::jthread worker_;
};

}  // namespace vq
