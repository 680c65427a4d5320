#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include "platform/text_file.h"

namespace vq::platform {

const std::string_view TEXT_LINE_END = "\n";

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error_number) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error_number));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
    std::random_device random;
    auto name =
        path.filename().string() + std::string(TEMPORARY_SIBLING_MARK) + std::to_string(random() % 1000000);
    return path.parent_path() / name;
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    // Keep the permissions of the file being replaced; new files get the usual 0666 & ~umask.
    mode_t mode = 0666;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    }

    const auto temporary = temporary_sibling(path);
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) {
        fail("无法创建", temporary, errno);
    }
    auto discard = [&](const std::string& what) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        fail(what, temporary, error_number);
    };

    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            discard("无法写入");
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(file.get()) != 0) {
        discard("无法写入");
    }
    if (::close(file.release()) != 0) {
        discard("无法写入");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        fail("无法替换", path, error_number);
    }
    // Make the rename itself durable; failing here does not undo a completed save.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0) {
        ::fsync(directory.get());
    }
}

}  // namespace vq::platform
