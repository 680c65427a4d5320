// The folder lock on POSIX: flock(2) on a file in the folder, opened close-on-exec.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/folder_key.h"
#include "platform/folder_lock.h"

namespace vq::platform {

FolderLock FolderLock::try_acquire(const std::filesystem::path& folder, std::string_view name) {
    const auto file = lock_file(folder, name);
    FolderLock lock;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lock.error_ = std::error_code(errno, std::generic_category());
        return lock;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        lock.error_ = std::error_code(error, std::generic_category());
        lock.state_ = error == EWOULDBLOCK ? State::taken : State::unavailable;
        return lock;
    }
    lock.handle_ = fd;
    lock.state_ = State::held;
    return lock;
}

void FolderLock::release() {
    if (handle_ >= 0) {
        // Closing the only descriptor of the open file ends the lock.
        ::close(static_cast<int>(handle_));
        handle_ = -1;
    }
    if (state_ == State::held) {
        state_ = State::unavailable;
    }
}

std::string folder_key_spelling(const std::filesystem::path& folder) {
    return folder.native();
}

}  // namespace vq::platform
