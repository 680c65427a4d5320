#include "install/server_build_check.h"

#include <system_error>
#include <utility>

#include "install/server_build.h"
#include "install/steamcmd_watch.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// The most lines of SteamCMD output read; what follows is drained unread.
constexpr std::size_t MAX_OUTPUT_LINES = 200000;

// SteamCMD's answer; nothing when the check was cancelled.
std::optional<std::string> run_steamcmd_for_app_info(const BuildCheckTarget& target, SteamCmdLimits limits,
                                                     std::stop_token cancel) {
    std::error_code error;
    fs::remove(target.steamcmd_dir / "appcache" / "appinfo.vdf", error);
    if (error) {
        throw std::runtime_error("无法删除 appinfo.vdf: " + error.message());
    }
    if (cancel.stop_requested()) {
        return std::nullopt;
    }
    platform::ProcessOptions options;
    options.arguments = app_info_command(target.steamcmd_program);
    options.working_dir = target.steamcmd_dir;
    options.input = platform::ProcessOptions::Input::Null;
    const auto process = platform::ChildProcess::start(options);
    SteamCmdWatch watch(*process, limits, cancel);
    std::string output;
    std::size_t lines = 0;
    try {
        while (auto line = process->read_line()) {
            watch.heard();
            if (++lines <= MAX_OUTPUT_LINES && output.size() + line->size() < APP_INFO_MAX_BYTES) {
                output += *line;
                output += '\n';
            }
        }
    } catch (...) {
        process->end_tree();
        watch.finish();
        process->wait();
        throw;
    }
    if (watch.finish() == SteamCmdWatch::Outcome::Cancelled) {
        process->wait();
        return std::nullopt;
    }
    const int exit_code = end_watched_run(watch, *process);
    if (exit_code != 0) {
        throw std::runtime_error("SteamCMD 退出码: " + std::to_string(exit_code));
    }
    return output;
}

}  // namespace

std::vector<std::string> app_info_command(const fs::path& steamcmd_program) {
    return {platform::path_to_utf8(steamcmd_program),
            "+login",
            "anonymous",
            "+app_info_update",
            "1",
            "+app_info_print",
            std::string(SERVER_BUILD_APP_ID),
            "+quit"};
}

BuildCheckOutcome run_build_check(const BuildCheckTarget& target, std::chrono::milliseconds time_limit,
                                  std::stop_token cancel, std::chrono::milliseconds silence_limit) {
    BuildCheckOutcome outcome;
    try {
        outcome.local = installed_build(target.server_dir);
        std::error_code error;
        if (!fs::exists(target.steamcmd_program, error) && !error) {
            outcome.no_steamcmd = true;
            return outcome;
        }
        const auto answer = run_steamcmd_for_app_info(target, {silence_limit, time_limit}, cancel);
        if (!answer) {
            outcome.cancelled = true;
            return outcome;
        }
        outcome.remote = branch_build(*answer, target.branch);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    } catch (...) {
        outcome.failure = "未知错误";
    }
    return outcome;
}

ServerBuildCheck::ServerBuildCheck(const Services& services, Context context)
    : services_(services), context_(std::move(context)) {}

ServerBuildCheck::~ServerBuildCheck() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ServerBuildCheck::check_server_update() {
    if (running_ || (context_.installing && context_.installing())) {
        return;
    }
    const auto target = context_.target ? context_.target() : std::nullopt;
    if (!target) {
        return;
    }
    running_ = true;
    services_.view.set_button_state(ButtonKey::CheckServerUpdate, false);
    if (worker_.joinable()) {
        worker_.join();  // the previous check has posted its outcome; its thread is ending
    }
    worker_ =
        std::jthread([this, target = *target, alive = std::weak_ptr<int>(alive_)](std::stop_token stop) {
            BuildCheckOutcome outcome = run_build_check(target, services_.timings.server_build_check_limit,
                                                        stop, services_.timings.steamcmd_silence_limit);
            if (outcome.cancelled) {
                services_.log.log_message("⏹ 已取消服务器更新检查");
            } else if (!outcome.failure.empty()) {
                services_.log.log_message("⚠️ 检查服务器更新失败: " + outcome.failure);
            }
            services_.dispatcher.post([this, alive, outcome = std::move(outcome)] {
                if (!alive.lock()) {
                    return;
                }
                running_ = false;
                services_.view.set_button_state(ButtonKey::CheckServerUpdate, true);
                if (!outcome.cancelled) {
                    show(outcome);
                    if (on_outcome_) {
                        on_outcome_(outcome);
                    }
                }
                if (auto next = std::exchange(after_cancel_, nullptr)) {
                    next();
                }
            });
        });
}

void ServerBuildCheck::cancel_then(std::function<void()> next) {
    if (!running_) {
        next();
        return;
    }
    if (!after_cancel_) {
        after_cancel_ = std::move(next);
        worker_.request_stop();
    }
}

void ServerBuildCheck::show(const BuildCheckOutcome& outcome) {
    if (outcome.failure.empty() || outcome.no_steamcmd) {
        shown_ = outcome;
    } else {
        // The builds known from before stay (the installed one read now, when it could be); only
        // the update label says the check failed.
        BuildCheckOutcome failed = shown_.value_or(BuildCheckOutcome{});
        failed.failure = outcome.failure;
        if (!outcome.local.empty()) {
            failed.local = outcome.local;
        }
        shown_ = failed;
    }
    services_.view.update_labels(labels());
    services_.view.set_button_tooltip(ButtonKey::Install, install_tooltip());
}

std::vector<LabelUpdate> ServerBuildCheck::labels() const {
    if (!shown_) {
        return {{LabelKey::ServerBuild, "服务器版本: --", std::nullopt},
                {LabelKey::ServerUpdate, "", std::nullopt}};
    }
    const std::string local =
        shown_->local.empty() ? (shown_->failure.empty() ? "未安装" : "--") : shown_->local;
    std::vector<LabelUpdate> updates{{LabelKey::ServerBuild, "服务器版本: " + local, std::nullopt}};
    if (shown_->no_steamcmd) {
        // Nothing failed: SteamCMD comes with the first install. In the caption tone.
        updates.push_back({LabelKey::ServerUpdate, "未安装 SteamCMD", Tone::Muted});
    } else if (!shown_->failure.empty()) {
        updates.push_back({LabelKey::ServerUpdate, "检查失败", Tone::Bad});
    } else if (!shown_->local.empty() && is_newer_build(shown_->remote, shown_->local)) {
        const std::string note = update_note_.empty() ? "" : " · " + update_note_;
        updates.push_back({LabelKey::ServerUpdate, "有新版本: " + shown_->remote + note, Tone::Warning});
    } else {
        updates.push_back({LabelKey::ServerUpdate, "", std::nullopt});
    }
    return updates;
}

void ServerBuildCheck::set_update_note(std::string note) {
    if (note == update_note_) {
        return;
    }
    update_note_ = std::move(note);
    if (shown_) {
        services_.view.update_labels(labels());
    }
}

std::optional<std::string> ServerBuildCheck::newer_build() const {
    if (shown_ && shown_->failure.empty() && !shown_->no_steamcmd && !shown_->local.empty() &&
        is_newer_build(shown_->remote, shown_->local)) {
        return shown_->remote;
    }
    return std::nullopt;
}

std::string ServerBuildCheck::install_tooltip() const {
    const auto newer = newer_build();
    return newer ? "有新版本: " + *newer : "";
}

}  // namespace vq
