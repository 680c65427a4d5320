// Windows side of support/os_support.h: Winsock and the loader's module list.
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/os_support.h"

namespace vq::test {

namespace {

// Winsock wants one start-up per process before its first socket.
void start_winsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// A new TCP socket (-1 when none can be made).
std::intptr_t new_socket() {
    start_winsock();
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return socket == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(socket);
}

sockaddr_in loopback_address(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void close_socket(std::intptr_t& handle) {
    if (handle != -1) {
        ::closesocket(static_cast<SOCKET>(handle));
        handle = -1;
    }
}

}  // namespace

LoopbackSocket::LoopbackSocket(bool listening) : handle_(new_socket()) {
    if (handle_ == -1) {
        return;
    }
    const auto socket = static_cast<SOCKET>(handle_);
    sockaddr_in address = loopback_address(0);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(socket, 4) != 0)) {
        return;
    }
    int length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
}

LoopbackSocket::~LoopbackSocket() {
    close();
}

void LoopbackSocket::close() {
    close_socket(handle_);
}

LoopbackConnection::LoopbackConnection(int port, const char* from_address) : handle_(new_socket()) {
    const sockaddr_in address = loopback_address(port);
    if (from_address != nullptr && handle_ != -1) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from_address, &from.sin_addr) != 1 ||
            ::bind(static_cast<SOCKET>(handle_), reinterpret_cast<const sockaddr*>(&from), sizeof from) !=
                0) {
            return;
        }
    }
    connected_ = handle_ != -1 && ::connect(static_cast<SOCKET>(handle_),
                                            reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

LoopbackConnection::~LoopbackConnection() {
    close_socket(handle_);
}

void LoopbackConnection::send_text(const std::string& text) {
    (void)::send(static_cast<SOCKET>(handle_), text.data(), static_cast<int>(text.size()), 0);
}

std::string LoopbackConnection::receive_all() {
    std::string text;
    char buffer[4096];
    for (int got; (got = ::recv(static_cast<SOCKET>(handle_), buffer, sizeof buffer, 0)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

void* symbol_of_loaded_module(const std::filesystem::path& file, const char* name) {
    // Looks the module up without loading it, as the loader would have named it.
    HMODULE module = GetModuleHandleW(std::filesystem::absolute(file).wstring().c_str());
    if (module == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace vq::test
