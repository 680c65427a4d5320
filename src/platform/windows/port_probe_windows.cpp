#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/port_probe.h"

namespace vq::platform {

bool local_port_accepts(int port, std::chrono::milliseconds timeout) {
    if (port < 1 || port > 65535) {
        return false;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return false;
    }
    bool accepted = false;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        u_long non_blocking = 1;
        ioctlsocket(s, FIONBIO, &non_blocking);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            accepted = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable;
            fd_set failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait{static_cast<long>(timeout.count() / 1000),
                         static_cast<long>((timeout.count() % 1000) * 1000)};
            accepted = ::select(0, nullptr, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable);
        }
        closesocket(s);
    }
    WSACleanup();
    return accepted;
}

}  // namespace vq::platform
