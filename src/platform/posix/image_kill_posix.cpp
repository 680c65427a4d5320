// Ending processes by image name on Linux: /proc is scanned, and a process matches when the
// base name of its executable, of its argv[0], or (for a script run by an interpreter) of its
// script argument equals the name. Matches get SIGKILL. The result reads like taskkill's, so
// the caller treats both platforms alike. Also what identifies a process (platform/process_identity.h),
// read from the same /proc entries.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/process_identity.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

std::string base_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The executable's path; the kernel appends " (deleted)" when the file was replaced while
// running, which happens when a server is updated in place.
std::string executable_of(const fs::path& process_dir) {
    std::error_code error;
    std::string target = fs::read_symlink(process_dir / "exe", error).string();
    if (error) {
        return {};
    }
    constexpr std::string_view DELETED = " (deleted)";
    if (target.ends_with(DELETED)) {
        target.resize(target.size() - DELETED.size());
    }
    return target;
}

std::vector<std::string> arguments_of(const fs::path& process_dir) {
    // A process that ends while we read its cmdline makes the read fail (ESRCH); it then
    // counts as one with no arguments, i.e. already gone.
    std::string raw;
    try {
        std::ifstream in(process_dir / "cmdline", std::ios::binary);
        raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> arguments;
    size_t begin = 0;
    while (begin < raw.size()) {
        auto end = raw.find('\0', begin);
        if (end == std::string::npos) {
            end = raw.size();
        }
        arguments.push_back(raw.substr(begin, end - begin));
        begin = end + 1;
    }
    return arguments;
}

bool is_shell(const std::string& name) {
    for (const char* shell : {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "busybox"}) {
        if (name == shell) {
            return true;
        }
    }
    return false;
}

bool is_interpreter(const std::string& name) {
    if (is_shell(name)) {
        return true;
    }
    for (const char* prefix : {"python", "perl", "ruby", "node"}) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// The script an interpreter runs: its first argument that is not an option. Nothing when the
// interpreter was given code on its command line instead (-c, -m, -e).
std::string script_argument(const std::string& interpreter, const std::vector<std::string>& arguments) {
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!argument.starts_with('-')) {
            return argument;
        }
        if (argument == "-c" || (!is_shell(interpreter) && (argument == "-m" || argument == "-e"))) {
            return {};
        }
    }
    return {};
}

// The script an interpreter process runs, as a path (relative ones against its working folder);
// empty when it runs none.
fs::path script_of(const fs::path& process_dir, const std::string& executable) {
    const auto arguments = arguments_of(process_dir);
    const std::string interpreter =
        executable.empty() ? (arguments.empty() ? "" : base_name(arguments.front())) : base_name(executable);
    if (arguments.empty() || !is_interpreter(interpreter)) {
        return {};
    }
    const fs::path script = script_argument(interpreter, arguments);
    if (script.empty() || script.is_absolute()) {
        return script;
    }
    std::error_code error;
    const fs::path cwd = fs::read_symlink(process_dir / "cwd", error);
    return error ? fs::path() : cwd / script;
}

// The state letter and start time of /proc/<pid>/stat (fields 3 and 22); nothing when unreadable.
std::optional<std::pair<char, std::uint64_t>> state_and_start(const fs::path& process_dir) {
    std::string stat;
    try {
        std::ifstream in(process_dir / "stat", std::ios::binary);
        std::getline(in, stat);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    fields >> state;
    std::string skipped;
    for (int field = 4; field < 22 && fields >> skipped; ++field) {
    }
    std::uint64_t start = 0;
    if (!(fields >> start)) {
        return std::nullopt;
    }
    return std::pair(state, start);
}

std::optional<ProcessIdentity> identity_of(long pid, const fs::path& process_dir) {
    const auto stat = state_and_start(process_dir);
    if (!stat || stat->first == 'Z' || stat->first == 'X') {
        return std::nullopt;  // gone, or ended and not yet reaped
    }
    ProcessIdentity identity{pid, stat->second, executable_of(process_dir)};
    if (const auto script = script_of(process_dir, identity.executable.string()); !script.empty()) {
        identity.executable = script;
    }
    return identity;
}

bool matches(const fs::path& process_dir, std::string_view image_name) {
    const std::string executable = base_name(executable_of(process_dir));
    if (executable == image_name) {
        return true;
    }
    const auto arguments = arguments_of(process_dir);
    if (arguments.empty()) {
        return false;  // a kernel thread or a process that has already ended
    }
    if (base_name(arguments.front()) == image_name) {
        return true;
    }
    const std::string interpreter = executable.empty() ? base_name(arguments.front()) : executable;
    if (!is_interpreter(interpreter)) {
        return false;
    }
    const std::string script = script_argument(interpreter, arguments);
    return !script.empty() && base_name(script) == image_name;
}

// Calls `visit` with the pid and /proc folder of every process but this one; stops when it
// returns false. Throws when /proc cannot be listed.
template <typename Visit>
void for_each_other_process(Visit&& visit) {
    std::error_code error;
    fs::directory_iterator entries("/proc", error);
    if (error) {
        throw std::runtime_error("cannot list /proc: " + error.message());
    }
    const pid_t self = ::getpid();
    for (const auto& entry : entries) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
        if (pid != self && !visit(pid, pid_text, entry.path())) {
            return;
        }
    }
}

}  // namespace

bool image_name_running(std::string_view image_name) {
    bool found = false;
    try {
        for_each_other_process([&](pid_t, const std::string&, const fs::path& process_dir) {
            found = matches(process_dir, image_name);
            return !found;
        });
    } catch (const std::exception&) {
        return false;
    }
    return found;
}

std::optional<ProcessIdentity> process_identity(long pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    return identity_of(pid, fs::path("/proc") / std::to_string(pid));
}

std::vector<ProcessIdentity> processes_by_image_name(std::string_view image_name) {
    std::vector<ProcessIdentity> found;
    try {
        for_each_other_process([&](pid_t pid, const std::string&, const fs::path& process_dir) {
            if (matches(process_dir, image_name)) {
                if (auto identity = identity_of(pid, process_dir)) {
                    found.push_back(std::move(*identity));
                }
            }
            return found.size() < 1000;  // bounded: no machine runs more copies of one server
        });
    } catch (const std::exception&) {
        return {};
    }
    return found;
}

bool end_process_tree(long pid, std::chrono::milliseconds) {
    if (pid <= 0) {
        return false;
    }
    const auto target = static_cast<pid_t>(pid);
    // The server leads a process group of its own (platform/process.h): the group is its tree.
    const pid_t group = ::getpgid(target);
    const int result = group == target ? ::kill(-group, SIGKILL) : ::kill(target, SIGKILL);
    return result == 0 || errno == ESRCH;
}

KillResult kill_by_image_name(std::string_view image_name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string name(image_name);

    KillResult result;
    int ended = 0;
    int refused = 0;
    for_each_other_process([&](pid_t pid, const std::string& pid_text, const fs::path& process_dir) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("timed out after " + std::to_string(timeout.count()) + " ms");
        }
        if (!matches(process_dir, name)) {
            return true;
        }
        const int error_number = ::kill(pid, SIGKILL) == 0 ? 0 : errno;
        if (error_number == 0) {
            ++ended;
            result.output +=
                "SUCCESS: The process \"" + name + "\" with PID " + pid_text + " has been terminated.\n";
        } else if (error_number != ESRCH) {  // one that ended by itself meanwhile is simply not found
            ++refused;
            result.output += "ERROR: The process \"" + name + "\" with PID " + pid_text +
                             " could not be terminated.\nReason: " + std::strerror(error_number) + "\n";
        }
        return true;
    });
    if (ended > 0) {
        result.exit_status = 0;
    } else if (refused > 0) {
        result.exit_status = 1;
    } else {
        result.exit_status = 128;
        result.output = "ERROR: The process \"" + name + "\" not found.\n";
    }
    return result;
}

}  // namespace vq::platform
