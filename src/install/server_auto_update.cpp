#include "install/server_auto_update.h"

#include <algorithm>
#include <utility>

#include "install/server_build.h"
#include "install/server_installer.h"
#include "install/steamcmd_progress.h"

namespace vq {
namespace {

std::string minutes_text(std::chrono::minutes minutes) {
    return std::to_string(minutes.count());
}

}  // namespace

ServerAutoUpdate::ServerAutoUpdate(const Services& services, Context context)
    : services_(services), context_(std::move(context)) {
    context_.build_check.on_outcome([this](const BuildCheckOutcome& outcome) { on_check_outcome(outcome); });
}

ServerAutoUpdate::~ServerAutoUpdate() {
    workers_.stop_and_join();
    context_.build_check.on_outcome(nullptr);
}

void ServerAutoUpdate::on_check_outcome(const BuildCheckOutcome& outcome) {
    if (!outcome.failure.empty() || outcome.no_steamcmd || outcome.cancelled) {
        return;  // SteamCMD could not say; what is known stays
    }
    const std::string newer =
        !outcome.local.empty() && is_newer_build(outcome.remote, outcome.local) ? outcome.remote : "";
    if (!newer.empty() && newer != newer_build_) {
        publish(ProgramEventKind::ServerUpdateFound, newer);
    }
    newer_build_ = newer;
}

void ServerAutoUpdate::look() {
    AutoUpdateSetting setting;
    try {
        setting = context_.setting();
    } catch (...) {
        return;  // the settings cannot be read now; the next look tries again
    }
    // Waits and pauses are durations: a step of the wall clock neither ends nor lengthens them.
    const auto now = services_.clock.steady_now();
    if (!setting.enabled) {
        next_check_.reset();
        waiting_since_.reset();
        wait_note(false);
        seen_off_ = true;
        return;
    }

    const auto check_every = std::max(setting.check_every, AUTO_UPDATE_SHORTEST_CHECK);
    if (!next_check_) {
        // Turned on while the program runs: a check at once. On at start-up: the start-up check
        // has just run or is about to.
        next_check_ = seen_off_ ? now : now + check_every;
        seen_off_ = false;
    }
    if (now >= *next_check_) {
        next_check_ = now + check_every;
        if (!running_ && !context_.steamcmd_busy()) {
            context_.build_check.check_server_update();
        }
    }

    if (newer_build_.empty()) {
        waiting_since_.reset();
        wait_note(false);
    }
    if (running_ || newer_build_.empty() || newer_build_ == installed_build_) {
        return;
    }
    const std::string newer = newer_build_;
    const auto tried = failed_tries_.find(newer);
    if (tried != failed_tries_.end() && tried->second >= AUTO_UPDATE_MAX_TRIES) {
        wait_note(false);
        return;  // given up for this build; a newer one or an install by hand goes on from here
    }
    if ((retry_at_ && now < *retry_at_) || context_.build_check.running() || context_.steamcmd_busy()) {
        return;
    }
    if (newer != waiting_build_) {
        waiting_build_ = newer;
        waiting_since_.reset();
    }
    // Players the API cannot count (no answer, an error) may well be on: they are waited for.
    const auto players = context_.server.server_running() && context_.players_online
                             ? context_.players_online()
                             : std::optional<int>(0);
    const bool players_online = !players || *players > 0;
    if (players_online && setting.max_wait > std::chrono::minutes::zero()) {
        if (!waiting_since_) {
            waiting_since_ = now;
            services_.log.log_message(
                "⏳ 新版本 " + newer + " 已发布，" + (players ? "" : "在线人数未知（服务器 API 无应答），") +
                "等待玩家下线后更新（最多 " + minutes_text(setting.max_wait) + " 分钟）");
            wait_note(true);
            return;
        }
        if (now - *waiting_since_ < setting.max_wait) {
            return;
        }
        services_.log.log_message("⏳ 已等待 " + minutes_text(setting.max_wait) +
                                  " 分钟，仍有玩家在线，开始更新");
    }
    start_update(newer);
}

void ServerAutoUpdate::start_update(const std::string& build) {
    const auto paths = context_.server.get_paths();
    if (!paths) {
        return;  // no install root: nothing to update
    }
    running_ = true;
    waiting_since_.reset();
    wait_note(false);
    const std::string branch = context_.vars.get<Setting::Branch>();
    services_.log.log_message(">>> 服务器自动更新至 " + build + " (分支: " + branch + ")");
    workers_.spawn([this, build, branch, paths = *paths] { run_update(build, branch, paths); });
}

void ServerAutoUpdate::run_update(const std::string& build, const std::string& branch,
                                  const ServerPaths& paths) {
    MaintenanceHold lease;
    std::optional<std::string> failure;
    try {
        // From the stop to the end: nothing starts the server under SteamCMD.
        bool stopped = false;
        lease = context_.server.take_lease(Origin::AutoUpdate, &stopped);
        if (stopped) {
            // The processes have ended; the system may hold their files a moment longer.
            workers_.sleep_for(services_.timings.stop_settle_wait);
        }
        services_.log.log_message("💾 更新前备份存档...");
        if (!context_.back_up || !context_.back_up()) {
            failure = "更新前备份失败";
        } else {
            services_.log.log_message("📦 SteamCMD 更新并校验服务器文件...");
            TaskProgressBoard::Task progress;
            if (context_.progress != nullptr) {
                progress = context_.progress->begin(TaskKind::Validate, ProgressUnit::Bytes, "准备");
            }
            const int exit_code =
                run_steamcmd_to_end(steamcmd_install_command(paths, branch, true), paths.steamcmd_dir,
                                    context_.server, services_.log, steamcmd_limits(services_.timings),
                                    progress.active() ? steamcmd_progress_feed(progress)
                                                      : std::function<void(std::string_view)>{});
            progress.end();
            if (exit_code != 0) {
                failure = "SteamCMD 退出码: " + std::to_string(exit_code);
            } else {
                const std::string installed = installed_build(paths.server_dir);
                // A build newer still (published meanwhile) is as good.
                if (installed.empty() || is_newer_build(build, installed)) {
                    failure = "更新后的服务器版本为 " + (installed.empty() ? std::string("--") : installed) +
                              "，不是 " + build;
                }
            }
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "未知错误";
    }
    // The lease ends on the interface thread, after the outcome is told: the server's start (when
    // it is meant to run) comes after it in the log.
    services_.dispatcher.post(
        [this, build, failure = std::move(failure), lease = std::move(lease)]() mutable {
            finish_update(build, failure);
            lease.release();
        });
}

void ServerAutoUpdate::finish_update(const std::string& build, const std::optional<std::string>& failure) {
    running_ = false;
    if (!failure) {
        installed_build_ = build;
        failed_tries_.erase(build);
        retry_at_.reset();
        services_.log.log_message("✅ 服务器已自动更新至 " + build);
        publish(ProgramEventKind::ServerUpdateInstalled, build);
    } else {
        const int tries = ++failed_tries_[build];
        services_.log.log_message("❌ 服务器自动更新失败: " + *failure);
        publish(ProgramEventKind::ServerUpdateFailed, build + ": " + *failure);
        if (tries < AUTO_UPDATE_MAX_TRIES) {
            const auto pause = AUTO_UPDATE_FIRST_RETRY * (1 << (tries - 1));
            retry_at_ = services_.clock.steady_now() + pause;
            services_.log.log_message("🔁 将在 " + minutes_text(pause) + " 分钟后再次尝试自动更新");
        } else {
            retry_at_.reset();
            services_.log.log_message("⛔ 新版本 " + build + " 已自动更新失败 " + std::to_string(tries) +
                                      " 次，不再自动尝试（可点击“📦 安装/更新服务器”手动更新）");
        }
    }
    // The dashboard shows the build now installed.
    context_.build_check.check_server_update();
}

void ServerAutoUpdate::publish(ProgramEventKind kind, std::string detail) {
    if (context_.events) {
        context_.events->publish({kind, services_.clock.now(), std::move(detail)});
    }
}

void ServerAutoUpdate::wait_note(bool waiting) {
    context_.build_check.set_update_note(waiting ? AUTO_UPDATE_WAITING_NOTE : "");
}

}  // namespace vq
