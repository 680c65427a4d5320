#pragma once
// HTTPS in front of a plain HTTP server on 127.0.0.1, for the Windows build, which has no OpenSSL
// (and wine's Schannel cannot be a TLS server): TLS through Mbed TLS, built by
// scripts/windows_prefix. It listens on a port of 127.0.0.1, makes the handshake with a
// certificate made for this process (self-signed, like the game server's own) and relays each
// connection's decrypted bytes to the plain server and its answers back encrypted.
// One thread accepts; each connection has its own thread.

#include <memory>

namespace vq::tools {

class TlsFront {
public:
    // Relays to the plain HTTP server on 127.0.0.1:`backend_port`.
    explicit TlsFront(int backend_port);
    ~TlsFront();  // stops
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // Binds 127.0.0.1:`port` (0: any free port) exclusively and serves; returns the bound port.
    // Throws std::runtime_error when the port cannot be bound or the certificate cannot be made.
    int start(int port);
    // Closes the listening socket and every connection and waits for their threads. Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vq::tools
