#pragma once
// Child processes: the game server and SteamCMD are started from an argument list, their
// standard output is read line by line as bytes, and they are waited for. Stopping the game
// server goes by image name (it may have been started by an earlier run of this program).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::platform {

struct ProcessOptions {
    // arguments[0] is the program to run; all texts are UTF-8. On Windows each argument is
    // quoted by the platform's rules so that it arrives whole.
    std::vector<std::string> arguments;
    // Working folder of the child; empty for this process's own.
    std::filesystem::path working_dir;
    // Standard input: inherited from this process, or the null device.
    enum class Input { Inherit, Null } input = Input::Inherit;
};

// A started child process: standard output piped to us, standard error discarded. It does not
// end with this program: on POSIX it leads a process group of its own, so that signals from our
// terminal (Ctrl+C, a closed terminal) do not reach it, as they do not on Windows.
class ChildProcess {
public:
    // Starts the program. Throws std::runtime_error (with the system's reason) when it cannot.
    static std::unique_ptr<ChildProcess> start(const ProcessOptions& options);

    virtual ~ChildProcess() = default;

    // Next line of standard output, as bytes without its "\n" (a "\r" before it is kept);
    // nothing once the output has ended. A line longer than MAX_OUTPUT_LINE_BYTES is cut there
    // and ends with "…" (platform/line_buffer.h). Blocks; call from one thread only.
    virtual std::optional<std::string> read_line() = 0;
    // Waits for the exit and returns the exit code (on POSIX a signal N gives -N).
    virtual int wait() = 0;
    // The exit code if the process has ended, else nothing. Does not block.
    virtual std::optional<int> poll() = 0;
    virtual long pid() const = 0;
    // Ends the process and the processes it started, forcefully, without waiting for them; wait()
    // then returns. Does nothing once it has ended. The game server is never ended this way (it
    // is stopped by image name); a hung helper such as SteamCMD is.
    virtual void end_tree() = 0;
};

// Result of ending processes by image name, shaped like Windows taskkill: exit status 0 when
// at least one process was ended (taskkill: every one it found), 128 when none was found, 1 when
// none could be ended; `output` is the tool's text, for the log only (its language is the
// system's).
struct KillResult {
    int exit_status = 0;
    std::string output;

    bool ended_any() const { return exit_status == 0; }
};

// Ends every process whose image name equals `image_name` (forcefully). Waits at most
// `timeout` for the tool. Throws std::runtime_error when the tool cannot run or times out.
KillResult kill_by_image_name(std::string_view image_name, std::chrono::milliseconds timeout);

// Whether a process whose image name equals `image_name` runs (the same match as the stop by
// image name). False when the list of processes cannot be read.
bool image_name_running(std::string_view image_name);

// Windows command-line quoting (CommandLineToArgvW rules), usable on every platform so that
// the rules are tested everywhere: blanks, double quotes and trailing backslashes arrive whole.
std::string quote_windows_argument(std::string_view argument);
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace vq::platform
