#include <windows.h>

#include "platform/file_times.h"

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

}  // namespace vq::platform
