// POSIX side of support/os_support.h: BSD sockets and dlopen.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/os_support.h"

namespace vq::test {
namespace {

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void close_socket(std::intptr_t& handle) {
    if (handle >= 0) {
        ::close(static_cast<int>(handle));
        handle = -1;
    }
}

}  // namespace

LoopbackSocket::LoopbackSocket(bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return;
    }
    handle_ = fd;
    sockaddr_in address = loopback_address(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0)) {
        return;
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

LoopbackSocket::~LoopbackSocket() {
    close();
}

void LoopbackSocket::close() {
    close_socket(handle_);
}

LoopbackConnection::LoopbackConnection(int port, const char* from_address)
    : handle_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = loopback_address(port);
    if (from_address != nullptr && handle_ >= 0) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from_address, &from.sin_addr) != 1 ||
            ::bind(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            return;
        }
    }
    connected_ = handle_ >= 0 && ::connect(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&address),
                                           sizeof address) == 0;
}

LoopbackConnection::~LoopbackConnection() {
    close_socket(handle_);
}

void LoopbackConnection::send_text(const std::string& text) {
    (void)::send(static_cast<int>(handle_), text.data(), text.size(), MSG_NOSIGNAL);
}

std::string LoopbackConnection::receive_all() {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(static_cast<int>(handle_), buffer, sizeof buffer, 0)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

void* symbol_of_loaded_module(const std::filesystem::path& file, const char* name) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    void* symbol = ::dlsym(handle, name);
    ::dlclose(handle);  // only the reference this look took
    return symbol;
}

}  // namespace vq::test
