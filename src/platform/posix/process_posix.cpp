// Child processes with posix_spawn, and ending processes by image name with a /proc scan that
// answers the way Windows taskkill does.
//
// Every child leads a process group of its own. A Ctrl+C or a closed terminal signals the whole
// foreground group of the terminal; the game server must outlive this program as it does on
// Windows, so it must not be in our group. The group is also what end_tree() ends: SteamCMD
// restarts itself after updating, and its children are in the group with it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/line_buffer.h"
#include "platform/process.h"

extern char** environ;

namespace vq::platform {
namespace {

std::runtime_error system_failure(const std::string& what, int error_number) {
    return std::runtime_error(what + ": " + std::strerror(error_number));
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

int exit_code_of(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return -WTERMSIG(status);
    }
    return -1;
}

class PosixChildProcess final : public ChildProcess {
public:
    PosixChildProcess(pid_t pid, int output_fd) : pid_(pid), output_fd_(output_fd) {}

    ~PosixChildProcess() override {
        if (output_fd_ >= 0) {
            ::close(output_fd_);
        }
        // Reap it if it has ended; a child still running is left alone (it may be the game
        // server, which outlives us by design).
        poll();
    }

    std::optional<std::string> read_line() override {
        while (true) {
            if (auto line = lines_.next_line()) {
                return line;
            }
            if (output_fd_ < 0) {
                break;
            }
            char chunk[4096];
            const ssize_t got = ::read(output_fd_, chunk, sizeof chunk);
            if (got > 0) {
                lines_.append(std::string_view(chunk, static_cast<size_t>(got)));
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                const int error_number = errno;
                close_output();
                throw system_failure("reading the output of process " + std::to_string(pid_), error_number);
            }
            close_output();
        }
        return lines_.rest();
    }

    int wait() override {
        // Block until it has ended without reaping it, so that poll() on another thread never
        // races us for the status and the process id cannot be reused meanwhile.
        siginfo_t info{};
        while (true) {
            {
                std::lock_guard lock(mutex_);
                if (exit_code_) {
                    return *exit_code_;
                }
            }
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0 || errno != EINTR) {
                break;
            }
        }
        std::lock_guard lock(mutex_);
        reap_locked(0);
        if (!exit_code_) {
            throw std::runtime_error("process " + std::to_string(pid_) + " cannot be waited for");
        }
        return *exit_code_;
    }

    std::optional<int> poll() override {
        std::lock_guard lock(mutex_);
        reap_locked(WNOHANG);
        return exit_code_;
    }

    long pid() const override { return pid_; }

    void end_tree() override {
        // The group first (the child leads it, so its id is the child's); the child alone as
        // well, in case it left its group. Not reaped here: wait() or poll() does that, so the
        // id cannot be reused while we still signal it.
        std::lock_guard lock(mutex_);
        if (exit_code_) {
            return;
        }
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
    }

private:
    void close_output() {
        ::close(output_fd_);
        output_fd_ = -1;
    }

    void reap_locked(int options) {
        if (exit_code_) {
            return;
        }
        int status = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid_, &status, options);
        } while (result < 0 && errno == EINTR);
        if (result == pid_) {
            exit_code_ = exit_code_of(status);
        }
    }

    const pid_t pid_;
    int output_fd_;
    LineBuffer lines_;

    std::mutex mutex_;
    std::optional<int> exit_code_;  // guarded
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options) {
    if (options.arguments.empty()) {
        throw std::runtime_error("no program to start");
    }
    // A program path is taken from this process's working folder, as the caller checked it,
    // not from the child's; a bare name is looked up on PATH.
    std::string program = options.arguments.front();
    const bool bare_name = program.find('/') == std::string::npos;
    if (!bare_name) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(program, error);
        if (!error) {
            program = absolute.string();
        }
    }

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        throw system_failure("cannot make a pipe for " + program, errno);
    }
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A child outside the terminal's foreground group that read from the terminal would be
    // stopped (SIGTTIN); it reads the null device instead, as a program started from a desktop does.
    if (options.input == ProcessOptions::Input::Null || ::isatty(STDIN_FILENO) == 1) {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    if (!options.working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(actions.get(), options.working_dir.c_str());
    }

    // The child starts with no blocked signals and default handling of the ones a parent
    // commonly ignores, whatever this process has set up, except SIGPIPE: it starts ignored.
    // The game server outlives this program, and when we end its output pipe closes; a child
    // with the default action would then die at its next line of output. Ignored, the write
    // fails with EPIPE instead, as it does on Windows. An ignored signal stays ignored across
    // exec, and posix_spawn cannot set that for the child alone, so this process ignores it
    // too (nothing here relies on being killed by a broken pipe or socket).
    static const bool broken_pipe_ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)broken_pipe_ignored;
    SpawnAttributes attributes;
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    posix_spawnattr_setpgroup(attributes.get(), 0);  // a group of its own, led by the child
    posix_spawnattr_setflags(attributes.get(),
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    argv.reserve(options.arguments.size() + 1);
    for (const auto& argument : options.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const auto spawn = bare_name ? ::posix_spawnp : ::posix_spawn;
    const int error_number =
        spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    ::close(pipe_fds[1]);
    if (error_number != 0) {
        ::close(pipe_fds[0]);
        throw system_failure("cannot start " + program, error_number);
    }
    return std::make_unique<PosixChildProcess>(pid, pipe_fds[0]);
}

}  // namespace vq::platform
