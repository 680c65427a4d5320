#pragma once
// The web control end's HTTP transport, on libmicrohttpd. The library reads every connection on
// a few event threads (its thread pool), so a client that sends slowly or not at all holds no
// thread: the handler runs only once a request has arrived whole (headers and a body of at most
// `max_body_bytes`). The library also bounds what clients can take: connections per client
// address, the time a connection may stay silent, and the memory each connection's request may
// use. The bound on all connections together is ours: the library's own stops accepting when
// reached, which would leave new connections waiting unseen; ours closes them at once.
// Requests and answers are handed over as cpp-httplib's plain Request/Response values, which the
// routes were written against; nothing of cpp-httplib's server is used.

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

struct MHD_Daemon;

namespace vq::web {

inline constexpr size_t MAX_BODY_BYTES = 16 * 1024;

class HttpDaemon {
public:
    struct Limits {
        unsigned workers = 4;                      // event threads that also run the handler
        unsigned connections = 128;                // open connections in total
        unsigned connections_per_address = 8;      // the page needs two or three
        unsigned idle_timeout_seconds = 10;        // a connection silent this long is closed
        size_t memory_per_connection = 32 * 1024;  // request line and headers must fit in it
        size_t max_body_bytes = MAX_BODY_BYTES;
    };
    // Called on one of the event threads with the whole request. `res.status` is already set (to
    // 413) when the body was too large: the handler then only dresses the answer. The request
    // carries the client's address in remote_addr and the address it reached us on in local_addr.
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    HttpDaemon(Limits limits, Handler handler);
    ~HttpDaemon();
    HttpDaemon(const HttpDaemon&) = delete;
    HttpDaemon& operator=(const HttpDaemon&) = delete;

    // Listens on `host` (an IPv4 address) at `port` (0: any free port) and serves on the
    // library's threads. Returns the port listened on, or 0 when it cannot listen.
    int start(const std::string& host, int port);
    // Stops listening at once (the port is free again when it returns); the connections are
    // still served. Not while start() or stop() runs.
    void stop_listening();
    // Stops listening and closes every connection; returns once the threads have ended.
    void stop();

    const Limits& limits() const { return limits_; }
    const Handler& handler() const { return handler_; }
    // Open connections, counted by the library's notifications (for the bound on all of them).
    std::atomic<unsigned>& open_connections() { return open_connections_; }

private:
    Limits limits_;
    Handler handler_;
    std::atomic<unsigned> open_connections_{0};
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace vq::web
