#pragma once
// Puts the dedicated server on the machine and takes it off again: installs or updates it with
// SteamCMD, fetches SteamCMD when it is missing, lets SteamCMD update itself, and deletes the
// whole install root after two confirmations. Long steps run on workers; their results come
// back to the interface thread as posted message boxes and button states.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/form_vars.h"
#include "core/question_scope.h"
#include "core/services.h"
#include "core/task_progress.h"
#include "core/worker_threads.h"
#include "install/steamcmd_download.h"
#include "install/steamcmd_watch.h"
#include "server/server_supervisor.h"

namespace vq {

inline constexpr std::string_view SERVER_APP_ID = "1690800";

// What the installer works with besides the services.
struct ServerInstallerContext {
    FormVars& vars;
    ConfigStore& config;
    ServerSupervisor& server;
    // Where SteamCMD comes from (tests and the demo point it at a local server).
    std::string steamcmd_download_url;
    std::string steamcmd_archive_name;
    // Interface thread, after every install or update run has ended and its button is enabled
    // again, and after SteamCMD was fetched (before the outcome's box).
    std::function<void()> after_install{};
    // Where installs and updates show their progress; nothing: nowhere.
    TaskProgressBoard* progress = nullptr;
};

// SteamCMD's command line that installs or updates the server on `branch`; with `validate`,
// SteamCMD also checks every installed file and fetches the damaged ones again.
std::vector<std::string> steamcmd_install_command(const ServerPaths& paths, const std::string& branch,
                                                  bool validate = false);
// Runs SteamCMD with `arguments` in `working_dir` to its end on the calling thread, every output
// line to the log and then to `observe_line` when given; its exit code. Throws when it cannot be
// started, and when it is ended for having said nothing or run too long (`limits`).
int run_steamcmd_to_end(const std::vector<std::string>& arguments, const std::filesystem::path& working_dir,
                        ServerSupervisor& server, ActivityLog& log,
                        SteamCmdLimits limits = steamcmd_limits(Timings{}),
                        const std::function<void(std::string_view)>& observe_line = {});

class ServerInstaller {
public:
    ServerInstaller(const Services& services, ServerInstallerContext context);
    // Wakes a worker waiting after a stop and joins every worker.
    ~ServerInstaller();
    ServerInstaller(const ServerInstaller&) = delete;
    ServerInstaller& operator=(const ServerInstaller&) = delete;

    // Interface thread: the dashboard's install, SteamCMD and delete buttons. What they ask
    // (SteamCMD missing, the server running, the two confirmations of a removal) is answered
    // later; the work goes on from the answer. While a question of the installer is open these
    // do nothing.
    void install_server();
    void update_steamcmd();
    void delete_server_confirm();
    // Interface thread: logs and fetches SteamCMD into `target` on a worker.
    void download_and_install_steamcmd(const std::filesystem::path& target);
    // A question of the installer waits for its answer. Interface thread.
    bool question_open() const { return questions_.open(); }

    // An installation or SteamCMD update holds its button off until its worker has finished; a
    // rebuilt dashboard asks here. Interface thread.
    bool install_running() const { return disabled_buttons_.contains(ButtonKey::Install); }
    bool steamcmd_update_running() const { return disabled_buttons_.contains(ButtonKey::Steamcmd); }

private:
    // Worker: runs SteamCMD to its end and posts the outcome, then enables `button` again. With
    // `progress_kind`, its progress lines go to the progress bar as that kind of work.
    void run_steamcmd(const std::vector<std::string>& arguments, const std::filesystem::path& working_dir,
                      const std::string& success_text, ButtonKey button,
                      std::optional<TaskKind> progress_kind = std::nullopt);
    // After the questions about SteamCMD: the hold, the question about a running server, the run.
    void install_into(const ServerPaths& paths);
    void run_install(const ServerPaths& paths);
    void run_steamcmd_update(const ServerPaths& paths);
    void remove_installation(const std::string& root_text);
    void post_message(MessageKind kind, std::string title, std::string text);
    void disable_button(ButtonKey key);
    // Turns the button back on and shows the box of the work's outcome.
    void post_outcome(ButtonKey button, MessageKind kind, std::string title, std::string text);

    const Services services_;
    ServerInstallerContext context_;
    std::set<ButtonKey> disabled_buttons_;  // interface thread only
    // The installer's questions: one at a time, and their continuations (a maintenance hold
    // among them) go with the installer.
    QuestionScope questions_{services_.view};

    WorkerThreads workers_;  // last: joined before the members above go
};

}  // namespace vq
