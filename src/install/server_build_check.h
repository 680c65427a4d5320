#pragma once
// Whether the game server has a newer build: reads the installed build from the app manifest and
// asks SteamCMD for the newest build of the chosen branch, on a worker, one check at a time and
// never while SteamCMD installs. The outcome goes to the dashboard's "server_build" and
// "server_update" labels and the install button's tooltip; a failure shows "检查失败" there and
// one log line, and changes nothing else. Before SteamCMD is fetched nothing has failed: the label
// says "未安装 SteamCMD" in the caption tone, without a log line.
//
// SteamCMD can hang (a dead connection, a prompt nobody answers). Its run has a time limit, after
// which SteamCMD and what it started are ended and the check fails; the install button cancels a
// running check the same way rather than being refused for as long as SteamCMD hangs.
//
// SteamCMD answers app_info_print from its cache, appcache/appinfo.vdf, which can hold an old
// build for a long time; the check removes it first so that the answer is fresh.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/services.h"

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
    std::string failure;       // empty: the check worked
    bool no_steamcmd = false;  // SteamCMD is not there yet: nothing was asked, nothing failed
    bool cancelled = false;    // ended on request before it had an answer
};

// SteamCMD's command line that prints the app's info after refreshing it.
std::vector<std::string> app_info_command(const std::filesystem::path& steamcmd_program);
// The whole check on the calling thread: manifest, cache removal, SteamCMD run, answer. SteamCMD
// is ended (with what it started) when it runs longer than `time_limit` or says nothing for
// `silence_limit` (a failure), or when `cancel` is requested (an outcome marked cancelled). Never
// throws.
BuildCheckOutcome run_build_check(const BuildCheckTarget& target,
                                  std::chrono::milliseconds time_limit = Timings{}.server_build_check_limit,
                                  std::stop_token cancel = {},
                                  std::chrono::milliseconds silence_limit = Timings{}.steamcmd_silence_limit);

class ServerBuildCheck {
public:
    // What the check works with besides the services (whose timings limit SteamCMD's run).
    struct Context {
        // Interface thread: the paths and branch of the moment; nothing without an install root.
        std::function<std::optional<BuildCheckTarget>()> target;
        // Interface thread: SteamCMD is installing or updating the server.
        std::function<bool()> installing;
    };

    ServerBuildCheck(const Services& services, Context context);
    ~ServerBuildCheck();  // joins a running check (tests)
    ServerBuildCheck(const ServerBuildCheck&) = delete;
    ServerBuildCheck& operator=(const ServerBuildCheck&) = delete;

    // Interface thread: "🔎 检查服务器更新", the start-up check and the check after an install.
    // Does nothing while a check runs or SteamCMD installs, or without an install root.
    void check_server_update();
    // Interface thread.
    bool running() const { return running_; }
    // Interface thread: ends a running check (its SteamCMD with it) and runs `next` on the
    // interface thread once the check has ended, or at once when none runs. Asked again before
    // the check has ended, only the first `next` runs.
    void cancel_then(std::function<void()> next);

    // Interface thread: told every outcome that is not a cancellation, after it is shown.
    void on_outcome(std::function<void(const BuildCheckOutcome&)> listener) {
        on_outcome_ = std::move(listener);
    }
    // Interface thread: a few words shown after "有新版本: …" (what will happen to the new build);
    // empty for none. Shown at once.
    void set_update_note(std::string note);
    // The newest build found by the last check that worked, when it is newer than the installed one.
    std::optional<std::string> newer_build() const;

    // Interface thread: the labels and tooltip a freshly built dashboard shows.
    std::vector<LabelUpdate> labels() const;
    std::string install_tooltip() const;

private:
    void show(const BuildCheckOutcome& outcome);

    const Services services_;
    Context context_;
    bool running_ = false;
    std::function<void()> after_cancel_;      // set while a cancelled check ends
    std::optional<BuildCheckOutcome> shown_;  // the last outcome; nothing before the first
    std::function<void(const BuildCheckOutcome&)> on_outcome_;
    std::string update_note_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::jthread worker_;
};

}  // namespace vq
