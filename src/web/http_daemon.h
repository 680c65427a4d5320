#pragma once
// The web control end's HTTP transport, on libmicrohttpd. The library reads every connection on
// a few event threads (its thread pool), so a client that sends slowly or not at all holds no
// thread: the handler runs only once a request has arrived whole (headers and a body of at most
// `max_body_bytes`). The library also bounds what clients can take: connections per client
// address, the time a connection may stay silent, and the memory each connection's request may
// use. The rest is ours:
// - the bound on all connections together (the library's own stops accepting when reached, which
//   would leave new connections waiting unseen). When it is reached, the connection whose request
//   has been arriving longest is closed to make room (so clients that trickle bytes cannot keep the
//   owner out); only when no request is arriving is the new connection closed at once;
// - a request must arrive whole within `request_deadline` of the connection's opening (or of the
//   previous answer on it): a client that trickles a byte now and then is closed all the same;
// - slow work (a password check) runs on a worker thread of its own while its connection waits
//   suspended, so the event threads, and every other connection on them, never wait for it.
// Requests and answers are handed over as cpp-httplib's plain Request/Response values, which the
// routes were written against; nothing of cpp-httplib's server is used.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

namespace vq::web {

inline constexpr size_t MAX_BODY_BYTES = 16 * 1024;

class HttpDaemon {
public:
    struct Limits {
        unsigned workers = 4;                               // event threads that also run the handler
        unsigned connections = 128;                         // open connections in total
        unsigned connections_per_address = 8;               // the page needs two or three
        unsigned idle_timeout_seconds = 10;                 // a connection silent this long is closed
        std::chrono::milliseconds request_deadline{10000};  // for a request to arrive whole
        std::chrono::milliseconds deadline_check{500};      // how often the deadline is looked at
        size_t memory_per_connection = 32 * 1024;           // request line and headers must fit in it
        size_t max_body_bytes = MAX_BODY_BYTES;
        size_t slow_queue = 8;  // slow work waiting for the worker; more is answered at once
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Slow work for one request, run on the worker. With `run` false the server is stopping or
    // the queue is full: the work only fills a refusal, without doing its slow part.
    using SlowWork = std::function<void(httplib::Response& res, bool run)>;
    // Called on one of the event threads with the whole request. `res.status` is already set (to
    // 413) when the body was too large: the handler then only dresses the answer. The request
    // carries the client's address in remote_addr and the address it reached us on in local_addr.
    // The handler answers at once, or hands back slow work that answers later.
    using Handler = std::function<SlowWork(const httplib::Request&, httplib::Response&)>;

    HttpDaemon(Limits limits, Handler handler, Clock now = std::chrono::steady_clock::now);
    ~HttpDaemon();
    HttpDaemon(const HttpDaemon&) = delete;
    HttpDaemon& operator=(const HttpDaemon&) = delete;

    // Listens on `host` (an IPv4 address) at `port` (0: any free port) and serves on the
    // library's threads. Returns the port listened on, or 0 when it cannot listen.
    int start(const std::string& host, int port);
    // Answers what waits for the worker with a refusal, lets running slow work finish, closes
    // every connection and the listening socket; returns once the threads have ended (the port is
    // free then). Any thread but the daemon's own; may be called more than once.
    void stop();

    // Connections open at the moment (as the library last told).
    unsigned open_connections() const;

    struct State;

private:
    std::unique_ptr<State> state_;
    std::mutex stop_mutex_;
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace vq::web
