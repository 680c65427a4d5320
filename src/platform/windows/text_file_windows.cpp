#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {

const std::string_view TEXT_LINE_END = "\r\n";

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, DWORD code) {
    throw std::runtime_error(what + " " + path_to_utf8(path) + ": " + windows::error_text(code));
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // Unique per process and per call, so that two threads saving at once never share a file.
    static std::atomic<unsigned long long> counter{0};
    std::filesystem::path temporary = path;
    temporary += path_from_utf8(TEMPORARY_SIBLING_MARK).native() + std::to_wstring(GetCurrentProcessId()) +
                 L"-" + std::to_wstring(++counter);

    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        fail("无法创建", temporary, GetLastError());
    }
    auto discard = [&](const std::string& what) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        DeleteFileW(temporary.c_str());
        fail(what, temporary, code);
    };
    size_t written = 0;
    while (written < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file, bytes.data() + written, chunk, &done, nullptr)) {
            discard("无法写入");
        }
        written += done;
    }
    if (!FlushFileBuffers(file)) {
        discard("无法写入");
    }
    CloseHandle(file);
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        fail("无法替换", path, code);
    }
}

}  // namespace vq::platform
