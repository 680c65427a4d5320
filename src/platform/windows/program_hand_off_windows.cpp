// The launcher's child gets the launcher's own command line after its first argument, unchanged
// (no splitting and quoting again), and the launcher waits for it and returns its exit code.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_hand_off.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {
namespace {

// What follows the program name in a command line, by the rule the C runtime uses for argv[0]:
// up to the closing quote when it begins with one, else up to the first space or tab.
std::wstring arguments_after_program_name(const wchar_t* command_line) {
    const wchar_t* at = command_line;
    if (*at == L'"') {
        ++at;
        while (*at != L'\0' && *at != L'"') {
            ++at;
        }
        if (*at == L'"') {
            ++at;
        }
    } else {
        while (*at != L'\0' && *at != L' ' && *at != L'\t') {
            ++at;
        }
    }
    while (*at == L' ' || *at == L'\t') {
        ++at;
    }
    return at;
}

}  // namespace

int run_in_place_of_this_program(const std::filesystem::path& program, int, char**) {
    std::wstring command_line = windows::widen(quote_windows_argument(path_to_utf8(program)));
    const std::wstring rest = arguments_after_program_name(GetCommandLineW());
    if (!rest.empty()) {
        command_line += L" " + rest;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The program writes where the launcher would (a redirected output, the caller's console).
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
    }
    PROCESS_INFORMATION process{};
    // The program's own folder is not its working folder: the user's (or the login entry's) is.
    if (!CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        throw std::runtime_error("无法启动 " + path_to_utf8(program) + ": " +
                                 windows::error_text(GetLastError()));
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace vq::platform
