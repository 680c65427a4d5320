#pragma once
// The few things tests do with the OS directly, one implementation per OS (os_support_posix.cpp,
// os_support_windows.cpp, chosen in CMake): a socket that holds a loopback port, a plain TCP
// connection, and a look into a module that the process has already loaded.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vq::test {

// A TCP socket bound to a free port on 127.0.0.1, listening or only bound (a port that a probe
// finds free but that cannot be bound again). Closed with the object.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening = true);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int port() const { return port_; }
    bool bound() const { return port_ > 0; }
    void close();

private:
    std::intptr_t handle_ = -1;
    int port_ = 0;
};

// A port that was free a moment ago on 127.0.0.1.
inline int free_port() {
    return LoopbackSocket(false).port();
}

// A plain TCP connection to a port on 127.0.0.1, closed with the object.
class LoopbackConnection {
public:
    // Connects to 127.0.0.1 at `port`, from `from_address` when given (another loopback address
    // such as 127.0.0.2 stands for a second client machine).
    explicit LoopbackConnection(int port, const char* from_address = nullptr);
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    bool connected() const { return connected_; }
    void send_text(const std::string& text);
    // Everything the other end sends until it closes the connection.
    std::string receive_all();

private:
    std::intptr_t handle_ = -1;
    bool connected_ = false;
};

// An exported symbol of the module that this process loaded from `file`, or nullptr when that
// module is not loaded (the file is not loaded for the look) or has no such symbol.
void* symbol_of_loaded_module(const std::filesystem::path& file, const char* name);

}  // namespace vq::test
