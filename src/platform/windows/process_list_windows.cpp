// Whether a process of a given image name runs, from a snapshot of the process list. Image names
// compare without regard to letter case, as taskkill /IM does.

#include <windows.h>
// tlhelp32.h needs the types of windows.h.
#include <tlhelp32.h>

#include "platform/process.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

bool image_name_running(std::string_view image_name) {
    const std::wstring wanted = windows::widen(image_name);
    windows::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return false;
    }
    const DWORD self = GetCurrentProcessId();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID != self && lstrcmpiW(entry.szExeFile, wanted.c_str()) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace vq::platform
