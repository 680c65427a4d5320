// The folder lock on Windows: a file in the folder opened with no sharing, so that a second open
// fails until the holder closes it or ends. The handle is not inheritable.

#include <windows.h>

#include <cwctype>

#include "platform/common/folder_key.h"
#include "platform/folder_lock.h"
#include "platform/paths.h"

namespace vq::platform {

FolderLock FolderLock::try_acquire(const std::filesystem::path& folder, std::string_view name) {
    const auto file = lock_file(folder, name);
    FolderLock lock;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        lock.error_ = std::error_code(static_cast<int>(error), std::system_category());
        lock.state_ = (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
                          ? State::taken
                          : State::unavailable;
        return lock;
    }
    lock.handle_ = reinterpret_cast<std::intptr_t>(handle);
    lock.state_ = State::held;
    return lock;
}

void FolderLock::release() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = -1;
    }
    if (state_ == State::held) {
        state_ = State::unavailable;
    }
}

std::string folder_key_spelling(const std::filesystem::path& folder) {
    // One folder, however its letters are cased.
    std::wstring text = folder.native();
    for (auto& c : text) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return path_to_utf8(std::filesystem::path(text));
}

}  // namespace vq::platform
