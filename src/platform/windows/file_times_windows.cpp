#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/file_times.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

std::optional<std::chrono::system_clock::time_point> birth_time(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // FILETIME counts 100 ns steps from 1601-01-01; the system clock counts from 1970-01-01.
    constexpr unsigned long long EPOCH_DIFFERENCE = 116444736000000000ULL;
    const unsigned long long ticks =
        (static_cast<unsigned long long>(data.ftCreationTime.dwHighDateTime) << 32) |
        data.ftCreationTime.dwLowDateTime;
    if (ticks == 0) {
        return std::nullopt;
    }
    const auto since_epoch = std::chrono::duration<long long, std::ratio<1, 10000000>>(
        static_cast<long long>(ticks) - static_cast<long long>(EPOCH_DIFFERENCE));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

namespace {

// A handle that can read or write the times of a file or a folder (folders need backup semantics).
HANDLE open_for_times(const std::filesystem::path& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto fail = [&](DWORD code) {
        throw std::runtime_error("无法设置修改时间 " + windows::narrow(to.wstring()) + ": " +
                                 windows::error_text(code));
    };
    HANDLE source = open_for_times(from, FILE_READ_ATTRIBUTES);
    if (source == INVALID_HANDLE_VALUE) {
        fail(GetLastError());
    }
    FILETIME written{};
    const BOOL read = GetFileTime(source, nullptr, nullptr, &written);
    const DWORD read_error = GetLastError();
    CloseHandle(source);
    if (!read) {
        fail(read_error);
    }
    HANDLE target = open_for_times(to, FILE_WRITE_ATTRIBUTES);
    if (target == INVALID_HANDLE_VALUE) {
        fail(GetLastError());
    }
    const BOOL set = SetFileTime(target, nullptr, nullptr, &written);
    const DWORD set_error = GetLastError();
    CloseHandle(target);
    if (!set) {
        fail(set_error);
    }
}

}  // namespace vq::platform
