#include <windows.h>

#include <stdexcept>

#include "platform/paths.h"
#include "platform/version_layout.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

void sync_path(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return;  // NTFS journals folder entries itself; a folder handle cannot be flushed
    }
    HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("无法打开 " + path_to_utf8(path) + ": " +
                                 windows::error_text(GetLastError()));
    }
    const BOOL flushed = FlushFileBuffers(file);
    const DWORD code = GetLastError();
    CloseHandle(file);
    if (!flushed) {
        throw std::runtime_error("无法写入 " + path_to_utf8(path) + ": " + windows::error_text(code));
    }
}

}  // namespace vq::platform
