#pragma once
// An HTTP server (cpp-httplib) that slow, idle or greedy clients cannot starve or exhaust:
// - a connection that has sent nothing yet waits in a waiting room watched by one thread, not
//   on a worker: idle connections cannot take the workers away from those that ask something;
//   the room holds a bounded number of connections, each for at most the read time-out;
// - a fixed pool of worker threads with a bounded queue serves the connections that have sent
//   something; one that finds every worker busy and the queue full (or the waiting room full)
//   gets a short 503 at once instead of waiting;
// - one request per connection, read through our own socket stream, which limits how many
//   bytes a request may bring (request line, headers and body together), how long each read or
//   write may wait, and how long the whole exchange may take;
// - stopping is prompt: the listening socket closes at once, waiting connections give up
//   within a tenth of a second, and the pool then drains.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>

namespace vq::web {

class BoundedHttpServer : public httplib::Server {
public:
    struct Limits {
        size_t workers = 4;
        size_t queued_connections = 32;
        size_t waiting_connections = 256;
        size_t max_request_bytes = 40 * 1024;
        std::chrono::milliseconds io_timeout{5000};
        std::chrono::milliseconds exchange_deadline{10000};
    };

    explicit BoundedHttpServer(Limits limits);

    // Callable from any thread, also before listening has begun: the server stops listening
    // (at once, or as soon as it starts) and open connections end at their next wait.
    void begin_stopping();
    bool stopping() const { return stopping_; }

private:
    // Called on the accepting thread: the new connection goes to the waiting room.
    bool process_and_close_socket(socket_t sock) override;
    // On a worker: answers the connection's request and closes it.
    void serve(socket_t sock);

    Limits limits_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vq::web
