// Whether a process of a given image name runs, and which ones with what identifies them, from a
// snapshot of the process list. Image names compare without regard to letter case, as taskkill
// /IM does.

#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include <string>

#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

namespace {

// Calls `visit` with every other process of this image name in a snapshot; stops when it returns
// false.
template <typename Visit>
void for_each_of_image(std::string_view image_name, Visit&& visit) {
    const std::wstring wanted = windows::widen(image_name);
    windows::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return;
    }
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != self && lstrcmpiW(entry.szExeFile, wanted.c_str()) == 0 &&
            !visit(entry.th32ProcessID)) {
            return;
        }
    }
}

}  // namespace

std::optional<ProcessIdentity> process_identity(long pid) {
    if (pid <= 0) {
        return std::nullopt;
    }
    windows::UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        return std::nullopt;
    }
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code) ||
        WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) {
        return std::nullopt;  // ended, though its handle is still held somewhere
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
        return std::nullopt;
    }
    ProcessIdentity identity;
    identity.pid = pid;
    identity.start_time = (std::uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    std::wstring name(32768, L'\0');
    DWORD length = static_cast<DWORD>(name.size());
    if (QueryFullProcessImageNameW(process.get(), 0, name.data(), &length)) {
        name.resize(length);
        identity.executable = std::filesystem::path(name);
    }
    return identity;
}

std::vector<ProcessIdentity> processes_by_image_name(std::string_view image_name) {
    std::vector<ProcessIdentity> found;
    for_each_of_image(image_name, [&](DWORD pid) {
        if (auto identity = process_identity(static_cast<long>(pid))) {
            found.push_back(std::move(*identity));
        }
        return found.size() < 1000;  // bounded: no machine runs more copies of one server
    });
    return found;
}

bool image_name_running(std::string_view image_name) {
    bool found = false;
    for_each_of_image(image_name, [&](DWORD) {
        found = true;
        return false;
    });
    return found;
}

}  // namespace vq::platform
