// Child processes on Windows: CreateProcessW with a quoted command line, standard output through
// an anonymous pipe, standard error to NUL; stopping by image name through taskkill.

#include <windows.h>

#include <mutex>
#include <stdexcept>

#include "platform/line_buffer.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {
namespace {

using windows::UniqueHandle;

[[noreturn]] void fail(const std::string& what, DWORD code) {
    throw std::runtime_error(what + ": " + windows::error_text(code));
}

// Handles are inheritable only while a child is being created, and only one child is created at
// a time: a child started from another thread meanwhile would otherwise inherit our pipe's write
// end and keep it open, so that read_line never saw the end of the output.
std::mutex& inheritance_mutex() {
    static std::mutex mutex;
    return mutex;
}

SECURITY_ATTRIBUTES inheritable() {
    return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
}

UniqueHandle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES attributes = inheritable();
    HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail("无法打开 NUL", GetLastError());
    }
    return UniqueHandle(handle);
}

// A program started from the window has no standard input of its own; the child then reads
// from NUL, as it would from a closed input.
UniqueHandle inheritable_copy_of_own_input() {
    HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
        return open_null_device(GENERIC_READ);
    }
    return UniqueHandle(copy);
}

struct Launched {
    UniqueHandle process;
    DWORD pid = 0;
    UniqueHandle output;  // our end of the child's standard output
};

enum class Errors { Discard, WithOutput };

Launched launch(const std::vector<std::string>& arguments, const std::filesystem::path& working_dir,
                ProcessOptions::Input input, Errors errors) {
    if (arguments.empty()) {
        throw std::runtime_error("没有要启动的程序");
    }
    for (const auto& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            throw std::runtime_error("参数中含有空字符: " + arguments[0]);
        }
    }
    std::wstring command_line = windows::widen(windows_command_line(arguments));

    std::lock_guard lock(inheritance_mutex());

    SECURITY_ATTRIBUTES pipe_attributes = inheritable();
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &pipe_attributes, 0)) {
        fail("无法创建管道", GetLastError());
    }
    UniqueHandle output(read_end);
    UniqueHandle child_output(write_end);
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    UniqueHandle child_input = input == ProcessOptions::Input::Null ? open_null_device(GENERIC_READ)
                                                                    : inheritable_copy_of_own_input();
    UniqueHandle child_errors = errors == Errors::Discard ? open_null_device(GENERIC_WRITE) : UniqueHandle();

    // Name exactly the handles the child gets, so that nothing else inheritable leaks into it.
    HANDLE handles[3] = {child_input.get(), child_output.get(), child_errors.get()};
    const DWORD handle_count = child_errors ? 3 : 2;
    SIZE_T list_size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<char> list_buffer(list_size);
    auto* attribute_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
    if (!InitializeProcThreadAttributeList(attribute_list, 1, 0, &list_size)) {
        fail("无法准备子进程", GetLastError());
    }
    if (!UpdateProcThreadAttribute(attribute_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   handle_count * sizeof(HANDLE), nullptr, nullptr)) {
        const DWORD code = GetLastError();
        DeleteProcThreadAttributeList(attribute_list);
        fail("无法准备子进程", code);
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = child_input.get();
    startup.StartupInfo.hStdOutput = child_output.get();
    startup.StartupInfo.hStdError = child_errors ? child_errors.get() : child_output.get();
    startup.lpAttributeList = attribute_list;

    PROCESS_INFORMATION info{};
    // No console window: the output is shown in the program's own log.
    const BOOL started = CreateProcessW(
        nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
        nullptr, working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo, &info);
    const DWORD code = GetLastError();
    DeleteProcThreadAttributeList(attribute_list);
    if (!started) {
        fail("无法启动 " + arguments[0], code);
    }
    CloseHandle(info.hThread);
    return Launched{UniqueHandle(info.hProcess), info.dwProcessId, std::move(output)};
}

int exit_code_of(HANDLE process) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code)) {
        fail("无法读取退出码", GetLastError());
    }
    return static_cast<int>(code);
}

// Takes what is in the pipe now without blocking.
void drain_available(HANDLE pipe, std::string& into) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) {
            return;
        }
        std::string chunk(available, '\0');
        DWORD received = 0;
        if (!ReadFile(pipe, chunk.data(), available, &received, nullptr)) {
            return;
        }
        into.append(chunk, 0, received);
    }
}

std::string seconds_text(std::chrono::milliseconds timeout) {
    if (timeout.count() % 1000 == 0) {
        return std::to_string(timeout.count() / 1000) + " 秒";
    }
    return std::to_string(timeout.count()) + " 毫秒";
}

std::filesystem::path system_folder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        fail("找不到系统文件夹", GetLastError());
    }
    return std::filesystem::path(std::wstring(buffer, length));
}

// Runs taskkill with these arguments and gives its exit status and text. Throws when it cannot
// run or takes longer than `timeout` (it is then ended).
KillResult run_taskkill(const std::vector<std::string>& taskkill_arguments,
                        std::chrono::milliseconds timeout) {
    // The full path, so that a taskkill.exe in the working folder is never picked up instead.
    std::vector<std::string> arguments{path_to_utf8(system_folder() / L"taskkill.exe")};
    arguments.insert(arguments.end(), taskkill_arguments.begin(), taskkill_arguments.end());
    Launched taskkill = launch(arguments, {}, ProcessOptions::Input::Null, Errors::WithOutput);

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        drain_available(taskkill.output.get(), output);
        const DWORD waited = WaitForSingleObject(taskkill.process.get(), 20);
        if (waited == WAIT_OBJECT_0) {
            break;
        }
        if (waited == WAIT_FAILED) {
            fail("等待 taskkill 失败", GetLastError());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            TerminateProcess(taskkill.process.get(), 1);
            // Not left behind half-ended: the caller may end the program next.
            WaitForSingleObject(taskkill.process.get(), 5000);
            throw std::runtime_error("taskkill 超过 " + seconds_text(timeout) + "仍未结束");
        }
    }
    drain_available(taskkill.output.get(), output);
    // A console tool writes to a pipe in the OEM code page (936 on Chinese Windows).
    return KillResult{exit_code_of(taskkill.process.get()), windows::code_page_to_utf8(output, GetOEMCP())};
}

class WindowsChildProcess final : public ChildProcess {
public:
    explicit WindowsChildProcess(Launched launched) : launched_(std::move(launched)) {}

    std::optional<std::string> read_line() override {
        for (;;) {
            if (auto line = lines_.next_line()) {
                return line;
            }
            if (ended_) {
                return lines_.rest();
            }
            char chunk[4096];
            DWORD received = 0;
            // Fails with ERROR_BROKEN_PIPE once every writer has closed: the output has ended.
            if (!ReadFile(launched_.output.get(), chunk, sizeof(chunk), &received, nullptr)) {
                ended_ = true;
                continue;
            }
            lines_.append(std::string_view(chunk, received));
        }
    }

    int wait() override {
        if (WaitForSingleObject(launched_.process.get(), INFINITE) == WAIT_FAILED) {
            fail("等待进程失败", GetLastError());
        }
        return exit_code_of(launched_.process.get());
    }

    std::optional<int> poll() override {
        if (WaitForSingleObject(launched_.process.get(), 0) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        return exit_code_of(launched_.process.get());
    }

    long pid() const override { return static_cast<long>(launched_.pid); }

    void end_tree() override {
        if (poll()) {
            return;
        }
        // taskkill /T follows the processes it started; the process itself is ended in any case
        // (taskkill may be missing or slow).
        try {
            run_taskkill({"/PID", std::to_string(launched_.pid), "/T", "/F"}, std::chrono::seconds(10));
        } catch (const std::exception&) {
            // Only the process itself is ended then.
        }
        TerminateProcess(launched_.process.get(), 1);
    }

private:
    Launched launched_;
    LineBuffer lines_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessOptions& options) {
    return std::make_unique<WindowsChildProcess>(
        launch(options.arguments, options.working_dir, options.input, Errors::Discard));
}

KillResult kill_by_image_name(std::string_view image_name, std::chrono::milliseconds timeout) {
    return run_taskkill({"/IM", std::string(image_name), "/F"}, timeout);
}

bool end_process_tree(long pid, std::chrono::milliseconds timeout) {
    if (pid <= 0) {
        return false;
    }
    try {
        run_taskkill({"/PID", std::to_string(pid), "/T", "/F"}, timeout);
    } catch (const std::exception&) {
        // Then the process itself, at least.
    }
    windows::UniqueHandle process(
        OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process: gone already
    }
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
        return true;
    }
    return TerminateProcess(process.get(), 1) != 0;
}

}  // namespace vq::platform
