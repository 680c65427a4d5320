#include "server/server_supervisor.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "core/json_values.h"
#include "platform/paths.h"
#include "server/argument_splitter.h"
#include "server/server_api.h"

namespace vq {
namespace {

std::string join_with_spaces(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) {
        if (!text.empty()) {
            text += ' ';
        }
        text += argument;
    }
    return text;
}

}  // namespace

ServerSupervisor::ServerSupervisor(ServerSupervisorContext context) : context_(std::move(context)) {}

ServerSupervisor::~ServerSupervisor() {
    workers_.stop_and_join();
}

std::optional<ServerPaths> ServerSupervisor::get_paths() const {
    std::string install_root;
    if (context_.vars.contains("install_path")) {
        install_root = context_.vars.text("install_path");
    } else {
        install_root =
            context_.config.read([](const Json& config) { return text_member(config, "install_path"); });
    }
    return server_paths_for(install_root, context_.names);
}

// ---------------------------------------------------------------------------------------------
// Start and the server runner
// ---------------------------------------------------------------------------------------------

void ServerSupervisor::start_server() {
    {
        std::lock_guard lock(crash_mutex_);
        crash_times_.clear();
    }
    cancel_restart();
    launch();
}

void ServerSupervisor::start_after_crash() {
    cancel_restart();
    launch();
}

bool ServerSupervisor::crash_loop_reached() {
    const auto now = context_.clock.now();
    std::lock_guard lock(crash_mutex_);
    crash_times_.push_back(now);
    while (crash_times_.size() > CRASH_LOOP_EXITS ||
           (!crash_times_.empty() && now - crash_times_.front() >= context_.timings.crash_window)) {
        crash_times_.pop_front();
    }
    if (crash_times_.size() < CRASH_LOOP_EXITS) {
        return false;
    }
    crash_times_.clear();  // one warning per loop; a manual start counts afresh anyway
    return true;
}

void ServerSupervisor::cancel_restart() {
    ++restart_ticket_;
    restarting_.store(false);
}

std::optional<ServerPaths> ServerSupervisor::paths_or_ask_for_root() const {
    auto paths = get_paths();
    if (!paths) {
        context_.view.show_message(MessageKind::Error, "错误", "请先设置安装根目录");
    }
    return paths;
}

bool ServerSupervisor::launch() {
    const auto paths = paths_or_ask_for_root();
    if (!paths) {
        return false;
    }
    std::error_code error;
    if (!std::filesystem::exists(paths->server_executable, error)) {
        context_.view.show_message(MessageKind::Error, "错误", "服务器文件不存在");
        return false;
    }
    manual_stop_requested_.store(false);
    pending_restart_.store(false);
    context_.log.log_message(">>> 正在启动服务器...");
    context_.dispatcher.post([this] { set_running_ui(); });

    auto runner = std::make_shared<Runner>();
    runner->generation = ++latest_generation_;
    {
        std::lock_guard lock(state_mutex_);
        live_runners_.push_back(runner);
    }
    workers_.spawn([this, runner, paths = *paths] { run_server(runner, paths); });
    return true;
}

std::vector<std::string> ServerSupervisor::command_line(const ServerPaths& paths) const {
    const auto number = [this](const char* key) {
        const auto value = context_.vars.whole_number(key);
        if (!value) {
            throw std::runtime_error(std::string(key) + " 不是整数: \"" + context_.vars.text(key) + "\"");
        }
        return std::to_string(*value);
    };
    std::vector<std::string> arguments{
        platform::path_to_utf8(paths.server_executable),
        "-Port=" + number("game_port"),
        "-ReliablePort=" + number("beacon_port"),
        "-ini:Game:[/Script/Engine.GameSession]:MaxPlayers=" + number("max_players"),
    };
    for (auto& extra : split_extra_arguments(context_.vars.text("custom_params"))) {
        arguments.push_back(std::move(extra));
    }
    return arguments;
}

void ServerSupervisor::run_server(const std::shared_ptr<Runner>& runner, const ServerPaths& paths) {
    try {
        platform::ProcessOptions options;
        options.arguments = command_line(paths);
        options.working_dir = paths.server_dir;
        options.input = platform::ProcessOptions::Input::Inherit;
        context_.log.log_message("命令: " + join_with_spaces(options.arguments));

        // The runner keeps its own reference: a stop that clears server_process meanwhile does
        // not disturb the wait below.
        std::shared_ptr<platform::ChildProcess> process = platform::ChildProcess::start(options);
        {
            std::lock_guard lock(state_mutex_);
            server_process_ = process;
        }
        report(ServerEvent::Started);
        read_subprocess_output(*process, [this](std::string_view line) { context_.log.log_message(line); });
        const int exit_code = process->wait();
        context_.log.log_message("服务器退出码: " + std::to_string(exit_code));
        report(exit_code != 0 && !stop_requested_for(*runner) ? ServerEvent::Crashed : ServerEvent::Stopped);

        if (exit_code != 0 && context_.vars.boolean("auto_restart") && !stop_requested_for(*runner)) {
            if (crash_loop_reached()) {
                context_.log.log_message(CRASH_LOOP_TEXT);
                if (!superseded(*runner)) {
                    context_.dispatcher.post([this] {
                        context_.view.show_message(MessageKind::Warning, "警告", CRASH_LOOP_TEXT);
                    });
                }
                finish_runner(*runner, true);
            } else {
                automatic_restart(runner);
            }
        } else {
            finish_runner(*runner, true);
        }
    } catch (const std::exception& e) {
        context_.log.log_message(std::string("启动错误: ") + e.what());
        finish_runner(*runner, false);
    } catch (...) {
        context_.log.log_message("启动错误: unknown failure");
        finish_runner(*runner, false);
    }
    forget_runner(*runner);
}

void ServerSupervisor::automatic_restart(const std::shared_ptr<Runner>& runner) {
    pending_restart_.store(true);
    context_.log.log_message("⚠️ 异常退出，5秒后自动重启...");
    if (!workers_.sleep_for(context_.timings.restart_delay)) {
        return;
    }
    const auto cancelled = [&] { return stop_requested_for(*runner) || !pending_restart_.load(); };
    if (cancelled()) {
        context_.log.log_message("ℹ️ 自动重启已取消");
        finish_runner(*runner, false);
        return;
    }
    // Start and stop change the flags without the lock, so they are tested again under it; of
    // two runners waiting at once only the first gets here with the flag still set.
    std::lock_guard lock(restart_lock_);
    if (cancelled()) {
        finish_runner(*runner, false);
        return;
    }
    pending_restart_.store(false);
    context_.log.log_message("🔄 执行自动重启...");
    report(ServerEvent::Restarted);
    context_.dispatcher.post([this] { start_after_crash(); });
}

void ServerSupervisor::finish_runner(const Runner& runner, bool clear_stop_request) {
    if (superseded(runner)) {
        return;
    }
    if (clear_stop_request) {
        manual_stop_requested_.store(false);
    }
    pending_restart_.store(false);
    post_stopped_ui(runner.generation);
}

void ServerSupervisor::forget_runner(const Runner& runner) {
    std::lock_guard lock(state_mutex_);
    std::erase_if(live_runners_, [&](const auto& live) { return live.get() == &runner; });
}

// ---------------------------------------------------------------------------------------------
// Stop and restart
// ---------------------------------------------------------------------------------------------

void ServerSupervisor::begin_stop() {
    cancel_restart();
    context_.log.log_message(">>> 正在停止服务器...");
    manual_stop_requested_.store(true);
    pending_restart_.store(false);
    mark_live_runners_stopped();
}

void ServerSupervisor::mark_live_runners_stopped() {
    std::lock_guard lock(state_mutex_);
    for (const auto& runner : live_runners_) {
        runner->stopped_by_request.store(true);
    }
}

void ServerSupervisor::end_processes(bool show_stopped) {
    if (!graceful_stop(!show_stopped)) {
        kill_by_image_names();
    }
    // A server launched while the names were being ended may have been ended too.
    mark_live_runners_stopped();
    {
        std::lock_guard lock(state_mutex_);
        server_process_.reset();
    }
    if (show_stopped) {
        post_stopped_ui(latest_generation_.load());
    }
}

bool ServerSupervisor::graceful_stop(bool restarting) {
    const auto process = server_process();
    if (!process || process->poll()) {
        return false;  // nothing launched here is running: only the names can end it
    }
    const ServerApiClient api(context_.vars, context_.timings.server_api_timeout);
    if (!api.has_token()) {
        return false;
    }
    if (graceful_stop_running_.exchange(true)) {
        return false;  // a second stop while one runs ends the server at once
    }
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{graceful_stop_running_};

    if (!restarting) {
        // Start and restart stay unavailable; stop stays available to force the end.
        context_.dispatcher.post([this] {
            if (!restarting_.load() && graceful_stop_running_.load()) {
                context_.view.set_server_controls(ServerControls::Stopping);
            }
        });
    }
    context_.log.log_message("💾 正在保存游戏...");
    const auto saved = api.call("SaveGame", Json{{"SaveName", STOP_SAVE_NAME}});
    if (!saved.ok) {
        context_.log.log_message("⚠️ 保存请求失败 (" + saved.failure + ")，改为强制停止");
        return false;
    }
    const auto shutdown = api.call("Shutdown", Json::object());
    if (!shutdown.ok) {
        context_.log.log_message("⚠️ 关闭请求失败 (" + shutdown.failure + ")，改为强制停止");
        return false;
    }
    context_.log.log_message("⏹ 正在关闭服务器...");

    using namespace std::chrono;
    const auto wait = context_.timings.shutdown_wait;
    const auto started = steady_clock::now();
    const auto note_every = std::max<milliseconds>(wait / 6, milliseconds(1));
    auto next_note = started + note_every;
    while (!process->poll()) {
        const auto now = steady_clock::now();
        if (now - started >= wait) {
            context_.log.log_message("⚠️ 服务器 " +
                                     std::to_string(duration_cast<seconds>(wait).count()) +
                                     " 秒内未退出，改为强制停止");
            return false;
        }
        if (now >= next_note) {
            const auto left = duration_cast<seconds>(wait - (now - started) + milliseconds(999));
            context_.log.log_message("⏳ 等待服务器退出... 剩余 " + std::to_string(left.count()) + " 秒");
            next_note += note_every;
        }
        if (!workers_.sleep_for(std::min(context_.timings.shutdown_poll, wait))) {
            return false;
        }
    }
    context_.log.log_message("✅ 服务器已退出");
    return true;
}

void ServerSupervisor::kill_by_image_names() {
    for (const auto& image : context_.names.image_names) {
        try {
            const auto result = platform::kill_by_image_name(image, context_.timings.kill_timeout);
            if (result.exit_status == 0 || result.output.find("成功") != std::string::npos) {
                context_.log.log_message("✅ 已结束: " + image);
            }
        } catch (const std::exception& e) {
            context_.log.log_message("❌ taskkill " + image + ": " + e.what());
        }
    }
}

void ServerSupervisor::stop_server() {
    begin_stop();
    end_processes();
}

void ServerSupervisor::request_stop_server() {
    begin_stop();
    workers_.spawn([this] {
        try {
            end_processes();
        } catch (...) {
            // Every failure of a name is logged inside; nothing else may leave a worker.
        }
    });
}

void ServerSupervisor::restart_server() {
    context_.log.log_message(">>> 重启服务器...");
    report(ServerEvent::Restarted);
    begin_stop();
    const auto ticket = ++restart_ticket_;
    restarting_.store(true);
    // The buttons go straight from running to restarting: start stays unavailable during the
    // pause, so that it cannot launch a server beside the one the restart will launch.
    context_.dispatcher.post([this, ticket] {
        if (restart_ticket_.load() == ticket) {
            context_.view.set_server_controls(ServerControls::Restarting);
        }
    });
    workers_.spawn([this, ticket] {
        try {
            end_processes(false);
            if (!workers_.sleep_for(context_.timings.restart_pause)) {
                return;
            }
            context_.dispatcher.post([this, ticket] {
                if (restart_ticket_.load() != ticket) {
                    return;  // a stop or a start came in between and has shown its own state
                }
                restarting_.store(false);
                manual_stop_requested_.store(false);
                if (!launch()) {
                    set_stopped_ui();
                }
            });
        } catch (...) {
            // As above: failures are logged where they happen.
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

void ServerSupervisor::read_subprocess_output(platform::ChildProcess& process, const LineHandler& handler) {
    vq::read_subprocess_output(process, handler, context_.player_count, context_.log);
}

std::shared_ptr<platform::ChildProcess> ServerSupervisor::server_process() const {
    std::lock_guard lock(state_mutex_);
    return server_process_;
}

bool ServerSupervisor::server_running() const {
    const auto process = server_process();
    return process && !process->poll();
}

void ServerSupervisor::set_running_ui() {
    context_.view.set_server_controls(ServerControls::Running);
}

void ServerSupervisor::set_stopped_ui() {
    context_.view.set_server_controls(ServerControls::Stopped);
}

void ServerSupervisor::post_stopped_ui(std::uint64_t generation) {
    context_.dispatcher.post([this, generation] {
        if (!restarting_.load() && generation == latest_generation_.load()) {
            set_stopped_ui();
        }
    });
}

}  // namespace vq
