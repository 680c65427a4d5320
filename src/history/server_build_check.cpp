#include "history/server_build_check.h"

#include <system_error>

#include "history/server_build.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// The most lines of SteamCMD output read; what follows is drained unread.
constexpr std::size_t MAX_OUTPUT_LINES = 200000;

std::string run_steamcmd_for_app_info(const BuildCheckTarget& target) {
    std::error_code error;
    fs::remove(target.steamcmd_dir / "appcache" / "appinfo.vdf", error);
    if (error) {
        throw std::runtime_error("无法删除 appinfo.vdf: " + error.message());
    }
    platform::ProcessOptions options;
    options.arguments = app_info_command(target.steamcmd_program);
    options.working_dir = target.steamcmd_dir;
    options.input = platform::ProcessOptions::Input::Null;
    const auto process = platform::ChildProcess::start(options);
    std::string output;
    std::size_t lines = 0;
    while (auto line = process->read_line()) {
        if (++lines <= MAX_OUTPUT_LINES && output.size() + line->size() < APP_INFO_MAX_BYTES) {
            output += *line;
            output += '\n';
        }
    }
    const int exit_code = process->wait();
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

BuildCheckOutcome run_build_check(const BuildCheckTarget& target) {
    BuildCheckOutcome outcome;
    try {
        outcome.local = installed_build(target.server_dir);
        outcome.remote = branch_build(run_steamcmd_for_app_info(target), target.branch);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    } catch (...) {
        outcome.failure = "未知错误";
    }
    return outcome;
}

ServerBuildCheck::ServerBuildCheck(Context context) : context_(std::move(context)) {}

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
    context_.view.set_button_state("check_server_update", false);
    if (worker_.joinable()) {
        worker_.join();  // the previous check has posted its outcome; its thread is ending
    }
    worker_ = std::jthread([this, target = *target, alive = std::weak_ptr<int>(alive_)] {
        BuildCheckOutcome outcome = run_build_check(target);
        if (!outcome.failure.empty()) {
            context_.log.log_message("⚠️ 检查服务器更新失败: " + outcome.failure);
        }
        context_.dispatcher.post([this, alive, outcome = std::move(outcome)] {
            if (alive.lock()) {
                running_ = false;
                context_.view.set_button_state("check_server_update", true);
                show(outcome);
            }
        });
    });
}

void ServerBuildCheck::show(const BuildCheckOutcome& outcome) {
    if (outcome.failure.empty()) {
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
    context_.view.update_labels(labels());
    context_.view.set_button_tooltip("install", install_tooltip());
}

std::vector<LabelUpdate> ServerBuildCheck::labels() const {
    if (!shown_) {
        return {{"server_build", "服务器版本: --", ""}, {"server_update", "", ""}};
    }
    const std::string local =
        shown_->local.empty() ? (shown_->failure.empty() ? "未安装" : "--") : shown_->local;
    std::vector<LabelUpdate> updates{{"server_build", "服务器版本: " + local, ""}};
    if (!shown_->failure.empty()) {
        updates.push_back({"server_update", "检查失败", context_.theme.color("danger")});
    } else if (!shown_->local.empty() && is_newer_build(shown_->remote, shown_->local)) {
        updates.push_back({"server_update", "有新版本: " + shown_->remote, context_.theme.color("warning")});
    } else {
        updates.push_back({"server_update", "", ""});
    }
    return updates;
}

std::string ServerBuildCheck::install_tooltip() const {
    if (shown_ && shown_->failure.empty() && !shown_->local.empty() &&
        is_newer_build(shown_->remote, shown_->local)) {
        return "有新版本: " + shown_->remote;
    }
    return "";
}

}  // namespace vq
