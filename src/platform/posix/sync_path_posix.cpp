#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/version_layout.h"

namespace vq::platform {

void sync_path(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("无法打开 " + path.string() + ": " + std::strerror(errno));
    }
    const int result = ::fsync(fd);
    const int error_number = errno;
    ::close(fd);
    if (result != 0) {
        throw std::runtime_error("无法写入 " + path.string() + ": " + std::strerror(error_number));
    }
}

}  // namespace vq::platform
