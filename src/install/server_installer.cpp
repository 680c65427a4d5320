#include "install/server_installer.h"

#include <stdexcept>
#include <system_error>

#include "install/steamcmd_progress.h"
#include "platform/file_errors.h"
#include "platform/paths.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

bool exists_quietly(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

}  // namespace

std::vector<std::string> steamcmd_install_command(const ServerPaths& paths, const std::string& branch,
                                                  bool validate) {
    // "-beta" goes along for "public" too: SteamCMD then leaves a beta branch the server was on.
    std::vector<std::string> command{platform::path_to_utf8(paths.steamcmd_program),
                                     "+login",
                                     "anonymous",
                                     "+force_install_dir",
                                     platform::path_to_utf8(paths.server_dir),
                                     "+app_update",
                                     std::string(SERVER_APP_ID),
                                     "-beta",
                                     branch};
    if (validate) {
        command.emplace_back("validate");
    }
    command.emplace_back("+quit");
    return command;
}

int run_steamcmd_to_end(const std::vector<std::string>& arguments, const fs::path& working_dir,
                        ServerSupervisor& server, ActivityLog& log, SteamCmdLimits limits,
                        const std::function<void(std::string_view)>& observe_line) {
    platform::ProcessOptions options;
    options.arguments = arguments;
    options.working_dir = working_dir;
    options.input = platform::ProcessOptions::Input::Null;
    const auto process = platform::ChildProcess::start(options);
    SteamCmdWatch watch(*process, limits);
    server.read_subprocess_output(*process, [&log, &watch, &observe_line](std::string_view line) {
        watch.heard();
        log.log_message(line);
        if (observe_line) {
            observe_line(line);
        }
    });
    return end_watched_run(watch, *process);
}

ServerInstaller::ServerInstaller(const Services& services, ServerInstallerContext context)
    : services_(services), context_(std::move(context)) {}

ServerInstaller::~ServerInstaller() {
    workers_.stop_and_join();
}

// ---------------------------------------------------------------------------------------------
// Installing and updating
// ---------------------------------------------------------------------------------------------

void ServerInstaller::install_server() {
    if (questions_.open()) {
        return;  // a question of the installer is still up; its answer goes on from there
    }
    const auto paths = context_.server.paths_or_ask_for_root();
    if (!paths) {
        return;
    }
    if (exists_quietly(paths->steamcmd_program)) {
        install_into(*paths);
        return;
    }
    const std::string question =
        "未找到 SteamCMD，是否下载到:\n" + platform::path_to_utf8(paths->steamcmd_dir) + "?";
    questions_.ask({"SteamCMD", question}, [this, paths = *paths](bool yes) {
        if (yes) {
            download_and_install_steamcmd(paths.steamcmd_dir);
            return;
        }
        // Declined: the run fails to launch and says why.
        install_into(paths);
    });
}

void ServerInstaller::install_into(const ServerPaths& paths) {
    // SteamCMD overwrites the server's files; doing that under a running server can leave a
    // broken installation behind. The run takes the owner's lease, which stops the server; asked
    // first, before anything is held, so that a crash while the question is open is restarted.
    if (!context_.server.lease_would_stop()) {
        run_install(paths);
        return;
    }
    questions_.ask({"SteamCMD", "服务器正在运行，是否先停止服务器再安装/更新？"}, [this, paths](bool yes) {
        if (yes) {
            run_install(paths);
        }
    });
}

void ServerInstaller::run_install(const ServerPaths& paths) {
    try {
        fs::create_directories(paths.server_dir);
    } catch (const std::exception& e) {
        services_.view.show_message(MessageKind::Error, "错误",
                                    std::string("无法创建服务器目录: ") + e.what());
        return;
    }
    disable_button(ButtonKey::Install);
    services_.log.log_message("分支: " + context_.vars.get<Setting::Branch>() +
                              " | 目录: " + platform::path_to_utf8(paths.server_dir));

    // A server already there is updated, else installed.
    const TaskKind kind = exists_quietly(paths.server_executable) ? TaskKind::Update : TaskKind::Install;
    workers_.spawn([this, paths, kind] {
        // From the stop to the run's end nothing starts the server; then the owner returns it to
        // its desired state.
        MaintenanceHold lease;
        try {
            bool stopped = false;
            lease = context_.server.take_lease(Origin::Install, &stopped);
            if (stopped) {
                // The stop ends the processes at once; the system may hold their files a moment longer.
                workers_.sleep_for(services_.timings.stop_settle_wait);
            }
        } catch (...) {
            // The stop logs its own failures; the run below goes ahead regardless.
        }
        std::vector<std::string> arguments;
        try {
            // The branch field may have changed since the button was pressed; the run takes it now.
            arguments = steamcmd_install_command(paths, context_.vars.get<Setting::Branch>());
        } catch (const std::exception& e) {
            post_outcome(ButtonKey::Install, MessageKind::Error, "错误", e.what());
            return;
        }
        run_steamcmd(arguments, paths.steamcmd_dir, "安装/更新完成！", ButtonKey::Install, kind);
        lease.release();
    });
}

void ServerInstaller::update_steamcmd() {
    if (questions_.open()) {
        return;
    }
    const auto paths = context_.server.paths_or_ask_for_root();
    if (!paths) {
        return;
    }
    if (exists_quietly(paths->steamcmd_program)) {
        run_steamcmd_update(*paths);
        return;
    }
    questions_.ask({"SteamCMD", "未找到，是否下载?"}, [this, paths = *paths](bool yes) {
        if (yes) {
            download_and_install_steamcmd(paths.steamcmd_dir);
        } else {
            run_steamcmd_update(paths);  // fails to launch and says why
        }
    });
}

void ServerInstaller::run_steamcmd_update(const ServerPaths& paths) {
    disable_button(ButtonKey::Steamcmd);
    services_.log.log_message("更新 SteamCMD...");
    workers_.spawn([this, paths] {
        run_steamcmd({platform::path_to_utf8(paths.steamcmd_program), "+quit"}, paths.steamcmd_dir,
                     "SteamCMD 已更新", ButtonKey::Steamcmd);
    });
}

void ServerInstaller::run_steamcmd(const std::vector<std::string>& arguments, const fs::path& working_dir,
                                   const std::string& success_text, ButtonKey button,
                                   std::optional<TaskKind> progress_kind) {
    try {
        TaskProgressBoard::Task progress;
        if (progress_kind && context_.progress != nullptr) {
            progress = context_.progress->begin(*progress_kind, ProgressUnit::Bytes, "准备");
        }
        const int exit_code = run_steamcmd_to_end(
            arguments, working_dir, context_.server, services_.log, steamcmd_limits(services_.timings),
            progress.active() ? steamcmd_progress_feed(progress) : std::function<void(std::string_view)>{});
        progress.end();
        if (exit_code == 0) {
            post_outcome(button, MessageKind::Info, "成功", success_text);
        } else {
            post_outcome(button, MessageKind::Error, "失败", "退出码: " + std::to_string(exit_code));
        }
    } catch (const std::exception& e) {
        post_outcome(button, MessageKind::Error, "错误", e.what());
    } catch (...) {
        post_outcome(button, MessageKind::Error, "错误", "未知错误");
    }
}

// ---------------------------------------------------------------------------------------------
// Fetching SteamCMD
// ---------------------------------------------------------------------------------------------

void ServerInstaller::download_and_install_steamcmd(const fs::path& target) {
    services_.log.log_message("下载 SteamCMD → " + platform::path_to_utf8(target));
    SteamCmdSource source;
    source.download_url = context_.steamcmd_download_url;
    source.archive_name = context_.steamcmd_archive_name;
    source.program_name = context_.server.names().steamcmd_program;
    source.http.connect_timeout = services_.timings.download_connect_timeout;
    source.http.read_timeout = services_.timings.download_read_timeout;
    workers_.spawn([this, source, target] {
        try {
            if (download_and_unpack_steamcmd(source, target, services_.log)) {
                services_.log.log_message("✅ SteamCMD 安装成功");
                // What the build check said ("未安装 SteamCMD") is out of date now.
                services_.dispatcher.post([this] {
                    if (context_.after_install) {
                        context_.after_install();
                    }
                    services_.view.show_message(MessageKind::Info, "成功", "SteamCMD 就绪");
                });
            } else {
                post_message(MessageKind::Error, "错误", "解压失败");
            }
        } catch (const std::exception& e) {
            post_message(MessageKind::Error, "错误", e.what());
        } catch (...) {
            post_message(MessageKind::Error, "错误", "未知错误");
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Removal
// ---------------------------------------------------------------------------------------------

void ServerInstaller::delete_server_confirm() {
    if (questions_.open()) {
        return;
    }
    const std::string root = context_.vars.get<Setting::InstallPath>();
    if (root.empty() || !exists_quietly(platform::path_from_utf8(root))) {
        services_.view.show_message(MessageKind::Warning, "提示", "目录无效");
        return;
    }
    questions_.ask(
        {"⚠️ 确认删除", "将永久删除:\n" + root + "\n\n此操作不可逆！", true}, [this, root](bool yes) {
            if (!yes) {
                return;
            }
            questions_.ask({"最终确认", "确定要删除吗？", true}, [this, root](bool sure) {
                if (!sure) {
                    return;
                }
                services_.log.log_message(">>> 删除服务器...");
                // The server is stopped for good (there is nothing left to run), and nothing starts
                // it from its files while they are being deleted.
                workers_.spawn([this, root, hold = context_.server.take_maintenance_hold()]() mutable {
                    remove_installation(root);
                    hold.release();
                });
            });
        });
}

void ServerInstaller::remove_installation(const std::string& root_text) {
    try {
        // A stop, not a lease: with its files gone the server is no longer meant to run.
        const bool running = context_.server.lease_would_stop();
        context_.server.stop_server(Origin::Install);
        if (running) {
            // The stop ends the processes at once; the system may hold their files a moment longer.
            workers_.sleep_for(services_.timings.stop_settle_wait);
        }
        std::error_code error;
        fs::remove_all(platform::path_from_utf8(root_text), error);
        if (error) {
            throw fs::filesystem_error("无法删除", platform::path_from_utf8(root_text), error);
        }
        services_.dispatcher.post([&vars = context_.vars, &config = context_.config, &view = services_.view] {
            vars.set_text(Setting::InstallPath, "");
            config.modify([](Json& settings) { stored_entry(settings, Setting::InstallPath) = ""; });
            config.save_config();
            view.show_message(MessageKind::Info, "成功", "已删除");
        });
    } catch (const fs::filesystem_error& e) {
        if (platform::is_access_denied_or_in_use(e.code())) {
            post_message(MessageKind::Error, "失败", "权限不足或文件被占用");
        } else {
            post_message(MessageKind::Error, "错误", e.what());
        }
    } catch (const std::exception& e) {
        post_message(MessageKind::Error, "错误", e.what());
    } catch (...) {
        post_message(MessageKind::Error, "错误", "未知错误");
    }
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

void ServerInstaller::post_message(MessageKind kind, std::string title, std::string text) {
    services_.dispatcher.post([&view = services_.view, kind, title = std::move(title),
                               text = std::move(text)] { view.show_message(kind, title, text); });
}

void ServerInstaller::disable_button(ButtonKey key) {
    disabled_buttons_.insert(key);
    services_.view.set_button_state(key, false);
}

void ServerInstaller::post_outcome(ButtonKey button, MessageKind kind, std::string title, std::string text) {
    // One task, so the window never shows the box with the button still off (or the reverse).
    services_.dispatcher.post([this, button, kind, title = std::move(title), text = std::move(text)] {
        disabled_buttons_.erase(button);
        services_.view.set_button_state(button, true);
        if (button == ButtonKey::Install && context_.after_install) {
            context_.after_install();
        }
        services_.view.show_message(kind, title, text);
    });
}

}  // namespace vq
