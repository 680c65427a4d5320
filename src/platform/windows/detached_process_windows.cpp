// A detached start with CreateProcessW: no console, a process group of its own, no handles
// inherited.

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/detached_process.h"
#include "platform/process.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

void start_detached_program(const std::filesystem::path& program, const std::filesystem::path& working_dir) {
    std::wstring command_line = windows::widen(quote_windows_argument(windows::narrow(program.wstring())));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    const std::wstring folder = working_dir.wstring();
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        throw std::runtime_error("无法启动 " + windows::narrow(program.wstring()) + ": " +
                                 windows::error_text(GetLastError()));
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace vq::platform
