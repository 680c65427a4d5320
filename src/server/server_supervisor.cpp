#include "server/server_supervisor.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/json_values.h"
#include "platform/paths.h"
#include "server/argument_splitter.h"
#include "server/server_identity.h"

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

ServerSupervisor::ServerSupervisor(const Services& services, ServerSupervisorContext context)
    : services_(services), context_(std::move(context)) {}

ServerSupervisor::~ServerSupervisor() {
    workers_.stop_and_join();
}

std::optional<ServerPaths> ServerSupervisor::get_paths() const {
    std::string install_root;
    if (context_.vars.contains(Setting::InstallPath)) {
        install_root = context_.vars.text(Setting::InstallPath);
    } else {
        install_root = context_.config.get<Setting::InstallPath>();
    }
    return server_paths_for(install_root, context_.names);
}

// ---------------------------------------------------------------------------------------------
// Start and the server runner
// ---------------------------------------------------------------------------------------------

void ServerSupervisor::start_server(Origin origin) {
    launch(origin);
}

ServerPhase ServerSupervisor::decision_phase_locked() const {
    const auto phase = state_.machine.phase();
    if (phase == ServerPhase::Restarting) {
        return state_.machine.stop_under_way() ? ServerPhase::Stopping : ServerPhase::WaitingToRestart;
    }
    if (phase != ServerPhase::Stopping && state_.machine.stop_under_way()) {
        return ServerPhase::Stopping;  // a stop still ending processes while a hold is taken
    }
    return phase;
}

Decision ServerSupervisor::decide_locked(Intent intent, Origin origin) {
    const Decision decision =
        decide(decision_phase_locked(), state_.holds > 0, state_.desired, intent, origin);
    if (decision.desired) {
        set_desired_locked(*decision.desired, origin);
    }
    return decision;
}

void ServerSupervisor::tell_refusal(Origin origin, const char* reason) {
    services_.log.log_message(reason);
    if (is_person(origin)) {
        services_.view.show_message(MessageKind::Warning, "提示", reason);
    }
}

bool ServerSupervisor::launch(Origin origin, std::optional<std::uint64_t> ticket, bool count_afresh) {
    // Decided before the checks below (a hold may have taken the executable away for a while) and
    // again where the start is entered, since a stop or a hold may come in between. The reason
    // is empty for a delayed start that lost its ticket, which whoever moved it has told.
    Decision decision;
    const auto refusal = [&]() -> const char* {
        if (ticket && *ticket != state_.ticket) {
            return "";
        }
        decision = decide_locked(Intent::Start, origin);
        if (decision.action == Action::Launch) {
            return nullptr;
        }
        return decision.reason != nullptr ? decision.reason : "";
    };
    const auto refused = [&](const char* reason) {
        if (*reason == '\0') {
            return false;
        }
        if (decision.action == Action::Refuse) {
            tell_refusal(origin, reason);
        } else {
            services_.log.log_message(reason);  // nothing more to do: it starts or runs already
        }
        return false;
    };
    const char* reason = nullptr;
    {
        std::lock_guard lock(state_mutex_);
        reason = refusal();
    }
    if (reason != nullptr) {
        return refused(reason);
    }
    const auto paths = paths_or_ask_for_root();
    if (!paths) {
        return false;
    }
    std::error_code error;
    if (!std::filesystem::exists(paths->server_executable, error)) {
        services_.view.show_message(MessageKind::Error, "错误", "服务器文件不存在");
        return false;
    }
    auto runner = std::make_shared<Runner>();
    {
        std::lock_guard lock(state_mutex_);
        reason = refusal();
        if (reason == nullptr) {
            ++state_.ticket;  // cancels an automatic restart or a restart still waiting for its start
            enter_locked(ServerPhase::Starting);
            state_.manual_stop_requested = false;
            runner->generation = ++state_.latest_generation;
            state_.live_runners.push_back(runner);
        }
    }
    if (reason != nullptr) {
        return refused(reason);
    }
    if (count_afresh) {
        std::lock_guard lock(crash_mutex_);
        crash_times_.clear();
    }
    services_.log.log_message(">>> 正在启动服务器...");
    services_.dispatcher.post([this] { set_running_ui(); });
    workers_.spawn([this, runner, paths = *paths] { run_server(runner, paths); });
    return true;
}

bool ServerSupervisor::crash_loop_reached() {
    const auto now = services_.clock.steady_now();
    std::lock_guard lock(crash_mutex_);
    crash_times_.push_back(now);
    while (crash_times_.size() > CRASH_LOOP_EXITS ||
           (!crash_times_.empty() && now - crash_times_.front() >= services_.timings.crash_window)) {
        crash_times_.pop_front();
    }
    if (crash_times_.size() < CRASH_LOOP_EXITS) {
        return false;
    }
    crash_times_.clear();  // one warning per loop; a manual start counts afresh anyway
    return true;
}

std::optional<ServerPaths> ServerSupervisor::paths_or_ask_for_root() const {
    auto paths = get_paths();
    if (!paths) {
        services_.view.show_message(MessageKind::Error, "错误", "请先设置安装根目录");
    }
    return paths;
}

std::vector<std::string> ServerSupervisor::command_line(const ServerPaths& paths) const {
    const auto number = [this](Setting setting) {
        const auto value = context_.vars.whole_number(setting);
        if (!value) {
            throw std::runtime_error(std::string(key(setting)) + " 不是整数: \"" +
                                     context_.vars.text(setting) + "\"");
        }
        return std::to_string(*value);
    };
    std::vector<std::string> arguments{
        platform::path_to_utf8(paths.server_executable),
        "-Port=" + number(Setting::GamePort),
        "-ReliablePort=" + number(Setting::BeaconPort),
        "-ini:Game:[/Script/Engine.GameSession]:MaxPlayers=" + number(Setting::MaxPlayers),
    };
    for (auto& extra : split_extra_arguments(context_.vars.get<Setting::CustomStartupParams>())) {
        arguments.push_back(std::move(extra));
    }
    return arguments;
}

std::shared_ptr<platform::ChildProcess> ServerSupervisor::launch_process(Runner& runner,
                                                                         const ServerPaths& paths) {
    platform::ProcessOptions options;
    options.arguments = command_line(paths);
    options.working_dir = paths.server_dir;
    options.input = platform::ProcessOptions::Input::Inherit;
    services_.log.log_message("命令: " + join_with_spaces(options.arguments));
    {
        // A stop that came after this start was entered has the last word: the launch is
        // dropped, or (when it is already under way) the stop waits for it before it ends the
        // processes, so that no server starts behind the stop's back.
        std::lock_guard lock(state_mutex_);
        if (runner.stopped_by_request) {
            return nullptr;
        }
        ++state_.launching;
    }
    std::shared_ptr<platform::ChildProcess> process;
    try {
        process = platform::ChildProcess::start(options);
    } catch (...) {
        {
            std::lock_guard lock(state_mutex_);
            --state_.launching;
        }
        launched_.notify_all();
        throw;
    }
    {
        std::lock_guard lock(state_mutex_);
        state_.server_process = process;
        runner.process = process;
        --state_.launching;
        // A stop that came meanwhile keeps its phase: it waits for this launch, then ends it.
        if (!superseded_locked(runner) && state_.machine.is(ServerPhase::Starting)) {
            enter_locked(ServerPhase::Running);
        }
    }
    launched_.notify_all();
    record_launched_server(*process, paths);
    return process;
}

std::filesystem::path ServerSupervisor::server_record_file() const {
    return context_.config.config_file().parent_path() / SERVER_RECORD_FILE;
}

void ServerSupervisor::record_launched_server(const platform::ChildProcess& process,
                                              const ServerPaths& paths) {
    try {
        auto server = platform::process_identity(process.pid());
        if (!server) {
            return;  // it has ended already: nothing to know again
        }
        // What was launched, also while the kernel still shows this program's image for it.
        server->executable = std::filesystem::absolute(paths.server_executable);
        write_server_record(server_record_file(), *server);
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("⚠️ 无法记录服务器进程: ") + e.what());
    }
}

void ServerSupervisor::run_server(const std::shared_ptr<Runner>& runner, const ServerPaths& paths) {
    try {
        // The runner keeps its own reference: a stop that clears server_process meanwhile does
        // not disturb the wait below.
        const auto process = launch_process(*runner, paths);
        if (!process) {
            finish_runner(*runner, false);
            forget_runner(*runner);
            return;
        }
        report(ProgramEventKind::ServerStarted);
        read_subprocess_output(*process, [this](std::string_view line) {
            services_.log.log_message(line);
            switch (player_event_of(line)) {
                case PlayerEvent::Join:
                    report(ProgramEventKind::PlayerJoined, player_name_of(line));
                    break;
                case PlayerEvent::Leave:
                    report(ProgramEventKind::PlayerLeft, player_name_of(line));
                    break;
                case PlayerEvent::None:
                    break;
            }
        });
        const int exit_code = process->wait();
        services_.log.log_message("服务器退出码: " + std::to_string(exit_code));
        bool stopped = false;
        bool newer = false;
        {
            std::lock_guard lock(state_mutex_);
            stopped = stop_requested_for_locked(*runner);
            newer = superseded_locked(*runner);
        }
        report(exit_code != 0 && !stopped ? ProgramEventKind::ServerCrashed
                                          : ProgramEventKind::ServerStopped);

        if (exit_code != 0 && context_.vars.get<Setting::AutoRestart>() && !stopped && !newer) {
            if (crash_loop_reached()) {
                services_.log.log_message(CRASH_LOOP_TEXT);
                report(ProgramEventKind::CrashLoop);
                services_.dispatcher.post(
                    [this] { services_.view.show_message(MessageKind::Warning, "警告", CRASH_LOOP_TEXT); });
                settle_unasked_end(*runner);
                finish_runner(*runner, true);
            } else {
                automatic_restart(runner);
            }
        } else {
            if (!stopped) {
                settle_unasked_end(*runner);
            }
            finish_runner(*runner, true);
        }
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("启动错误: ") + e.what());
        settle_unasked_end(*runner);
        finish_runner(*runner, false);
    } catch (...) {
        services_.log.log_message("启动错误: unknown failure");
        settle_unasked_end(*runner);
        finish_runner(*runner, false);
    }
    forget_runner(*runner);
}

void ServerSupervisor::automatic_restart(const std::shared_ptr<Runner>& runner) {
    std::uint64_t ticket = 0;
    bool stopped = false;
    {
        // Tested again under the lock: a stop between the exit and here has moved no ticket
        // that this restart could have held yet, and a start since then has a server of its own.
        std::lock_guard lock(state_mutex_);
        if (superseded_locked(*runner)) {
            return;
        }
        stopped = stop_requested_for_locked(*runner);
        if (!stopped) {
            enter_locked(ServerPhase::WaitingToRestart);
            ticket = state_.ticket;
        }
    }
    if (stopped) {
        finish_runner(*runner, true);
        return;
    }
    services_.log.log_message("⚠️ 异常退出，5秒后自动重启...");
    // The delay runs on the dispatcher's clock rather than in a sleeping thread, and the
    // decision is made on the interface thread, where the start happens.
    services_.dispatcher.post_delayed(services_.timings.restart_delay,
                                      [this, runner, ticket] { restart_after_crash(runner, ticket); });
}

void ServerSupervisor::restart_after_crash(const std::shared_ptr<Runner>& runner, std::uint64_t ticket) {
    bool wanted = false;
    {
        std::lock_guard lock(state_mutex_);
        // A stop, a start and a hold each move the ticket on; the stop flags are the stop's word
        // on this very server.
        wanted = state_.machine.is(ServerPhase::WaitingToRestart) && state_.ticket == ticket &&
                 !stop_requested_for_locked(*runner);
    }
    if (!wanted) {
        services_.log.log_message("ℹ️ 自动重启已取消");
        finish_runner(*runner, false);
        return;
    }
    services_.log.log_message("🔄 执行自动重启...");
    report(ProgramEventKind::ServerRestartedAfterCrash);
    if (!launch(Origin::CrashRestart, ticket, false)) {
        finish_runner(*runner, false);
    }
}

void ServerSupervisor::settle_unasked_end(const Runner& runner) {
    std::lock_guard lock(state_mutex_);
    if (!superseded_locked(runner) && !stop_requested_for_locked(runner)) {
        set_desired_locked(DesiredState::Stopped, Origin::CrashRestart);
    }
}

void ServerSupervisor::finish_runner(const Runner& runner, bool clear_stop_request) {
    {
        std::lock_guard lock(state_mutex_);
        if (superseded_locked(runner)) {
            return;
        }
        if (clear_stop_request) {
            state_.manual_stop_requested = false;
        }
        // A stop or a restart under way ends its own phase.
        const auto phase = state_.machine.phase();
        if (phase == ServerPhase::Starting || phase == ServerPhase::Running ||
            phase == ServerPhase::WaitingToRestart) {
            enter_locked(idle_phase_locked());
        }
    }
    post_stopped_ui(runner.generation);
}

void ServerSupervisor::enter_locked(ServerPhase to) {
    [[maybe_unused]] const bool entered = state_.machine.enter(to);
    assert(entered && "a phase change the table does not allow");
}

void ServerSupervisor::step(const StopScope& scope, StopStep to) {
    std::lock_guard lock(state_mutex_);
    [[maybe_unused]] const bool stepped = state_.machine.step(scope.id, to);
    assert(stepped && "a stop step the table does not allow");
}

void ServerSupervisor::forget_runner(const Runner& runner) {
    {
        std::lock_guard lock(state_mutex_);
        std::erase_if(state_.live_runners, [&](const auto& live) { return live.get() == &runner; });
    }
    runner_forgotten_.notify_all();
}

void ServerSupervisor::wait_until_reported(const StopScope& scope) {
    std::unique_lock lock(state_mutex_);
    runner_forgotten_.wait_for(lock, services_.timings.kill_timeout, [&] {
        return std::none_of(scope.runners.begin(), scope.runners.end(), [&](const auto& runner) {
            return std::find(state_.live_runners.begin(), state_.live_runners.end(), runner) !=
                   state_.live_runners.end();
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

void ServerSupervisor::read_subprocess_output(platform::ChildProcess& process, const LineHandler& handler) {
    vq::read_subprocess_output(process, handler, context_.player_count, services_.log);
}

std::shared_ptr<platform::ChildProcess> ServerSupervisor::server_process() const {
    std::lock_guard lock(state_mutex_);
    return state_.server_process;
}

bool ServerSupervisor::server_running() const {
    std::shared_ptr<platform::ChildProcess> process;
    {
        std::lock_guard lock(state_mutex_);
        if (state_.adopted) {
            return true;
        }
        process = state_.server_process;
    }
    return process && !process->poll();
}

bool ServerSupervisor::server_adopted() const {
    std::lock_guard lock(state_mutex_);
    return state_.adopted;
}

bool ServerSupervisor::manual_stop_requested() const {
    std::lock_guard lock(state_mutex_);
    return state_.manual_stop_requested;
}

bool ServerSupervisor::stop_running() const {
    std::lock_guard lock(state_mutex_);
    return state_.machine.stop_under_way();
}

bool ServerSupervisor::graceful_stop_running() const {
    std::lock_guard lock(state_mutex_);
    return state_.machine.graceful_stop_under_way();
}

bool ServerSupervisor::pending_restart() const {
    std::lock_guard lock(state_mutex_);
    return state_.machine.is(ServerPhase::WaitingToRestart);
}

ServerPhase ServerSupervisor::phase() const {
    std::lock_guard lock(state_mutex_);
    return state_.machine.phase();
}

std::uint64_t ServerSupervisor::refused_phase_changes() const {
    std::lock_guard lock(state_mutex_);
    return state_.machine.refused();
}

std::uint64_t ServerSupervisor::latest_generation() const {
    std::lock_guard lock(state_mutex_);
    return state_.latest_generation;
}

bool ServerSupervisor::holds_ticket(std::uint64_t ticket) const {
    std::lock_guard lock(state_mutex_);
    return state_.ticket == ticket;
}

bool ServerSupervisor::restart_under_way() const {
    std::lock_guard lock(state_mutex_);
    return state_.machine.is(ServerPhase::Restarting);
}

void ServerSupervisor::set_running_ui() {
    services_.view.set_server_controls(ServerControls::Running);
}

void ServerSupervisor::set_stopped_ui() {
    services_.view.set_server_controls(ServerControls::Stopped);
}

void ServerSupervisor::post_stopped_ui(std::uint64_t generation) {
    services_.dispatcher.post([this, generation] {
        if (!restart_under_way() && generation == latest_generation()) {
            set_stopped_ui();
        }
    });
}

}  // namespace vq
