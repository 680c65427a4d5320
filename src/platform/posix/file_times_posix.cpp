#include <fcntl.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "platform/file_times.h"

namespace vq::platform {

std::optional<std::chrono::system_clock::time_point> birth_time(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &info) != 0 ||
        (info.stx_mask & STATX_BTIME) == 0) {
        return std::nullopt;
    }
    const auto since_epoch =
        std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

void copy_modification_time(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(from, error);
    if (!error) {
        std::filesystem::last_write_time(to, time, error);
    }
    if (error) {
        throw std::runtime_error("无法设置修改时间 " + to.string() + ": " + error.message());
    }
}

}  // namespace vq::platform
