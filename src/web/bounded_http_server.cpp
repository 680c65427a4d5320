#include "web/bounded_http_server.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vq::web {
namespace {

#ifdef _WIN32
constexpr int SEND_FLAGS = 0;
constexpr int NO_WAIT = 0;
int poll_sockets(pollfd* fds, size_t count, int timeout_ms) {
    return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
}
void close_connection(socket_t sock) {
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
}
#else
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
constexpr int NO_WAIT = MSG_DONTWAIT;
int poll_sockets(pollfd* fds, size_t count, int timeout_ms) {
    return ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
}
void close_connection(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}
#endif

constexpr std::chrono::milliseconds STOP_CHECK{100};

void turn_away(socket_t sock) {
    static constexpr char BUSY[] =
        "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: "
        "close\r\n\r\n";
    (void)::send(sock, BUSY, static_cast<int>(sizeof BUSY - 1), SEND_FLAGS | NO_WAIT);
    close_connection(sock);
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int result = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                            : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    if (result != 0) {
        return;
    }
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// One connection's stream: buffered reads with a byte budget, and every wait bounded by the
// per-operation time-out, the exchange's deadline and the server's stop.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, const BoundedHttpServer::Limits& limits,
                     const std::atomic<bool>& stopping)
        : sock_(sock),
          limits_(limits),
          stopping_(stopping),
          deadline_(std::chrono::steady_clock::now() + limits.exchange_deadline) {}

    bool is_readable() const override { return buffered() > 0 || wait_for(POLLIN); }
    bool is_writable() const override { return wait_for(POLLOUT); }

    ssize_t read(char* ptr, size_t size) override {
        if (buffered() == 0) {
            const size_t room = std::min(sizeof buffer_, limits_.max_request_bytes - bytes_read_);
            if (room == 0 || !wait_for(POLLIN)) {
                return -1;
            }
            const auto got = ::recv(sock_, buffer_, static_cast<int>(room), 0);
            if (got <= 0) {
                return -1;
            }
            begin_ = 0;
            end_ = static_cast<size_t>(got);
            bytes_read_ += end_;
        }
        const size_t count = std::min(size, buffered());
        std::memcpy(ptr, buffer_ + begin_, count);
        begin_ += count;
        return static_cast<ssize_t>(count);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!wait_for(POLLOUT)) {
            return -1;
        }
        return ::send(sock_, ptr, static_cast<int>(size), SEND_FLAGS);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

private:
    size_t buffered() const { return end_ - begin_; }

    bool wait_for(short events) const {
        const auto give_up = std::min(deadline_, std::chrono::steady_clock::now() + limits_.io_timeout);
        while (!stopping_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{};
            fd.fd = sock_;
            fd.events = events;
            const int ready = poll_sockets(&fd, 1, static_cast<int>(std::min(left, STOP_CHECK).count()));
            if (ready < 0) {
                return false;
            }
            if (ready > 0) {
                return true;
            }
        }
        return false;
    }

    socket_t sock_;
    const BoundedHttpServer::Limits& limits_;
    const std::atomic<bool>& stopping_;
    std::chrono::steady_clock::time_point deadline_;
    char buffer_[4096];
    size_t begin_ = 0;
    size_t end_ = 0;
    size_t bytes_read_ = 0;
};

// Wakes the waiting room's poll from another thread: a UDP socket on the loopback interface
// connected to itself (the same on POSIX and Windows, where a pipe cannot be polled).
class Waker {
public:
    Waker() {
        sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (sock_ == INVALID_SOCKET || ::bind(sock_, generic, sizeof address) != 0 ||
            ::getsockname(sock_, generic, &length) != 0 || ::connect(sock_, generic, sizeof address) != 0) {
            if (sock_ != INVALID_SOCKET) {
                close_connection(sock_);
            }
            throw std::runtime_error("cannot make the web server's wake-up socket");
        }
    }
    ~Waker() { close_connection(sock_); }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void wake() {
        const char signal = 0;
        (void)::send(sock_, &signal, 1, SEND_FLAGS | NO_WAIT);
    }
    // After poll found it readable: takes one wake-up (others keep it readable for the next turn).
    void take() {
        char signal[16];
        (void)::recv(sock_, signal, sizeof signal, 0);
    }
    socket_t socket() const { return sock_; }

private:
    socket_t sock_ = INVALID_SOCKET;
};

// A waiting room and a fixed set of workers with a bounded queue. Every new connection is parked
// in the waiting room (at most `waiting` of them), where one thread watches them all; one that
// sends something (or closes) moves on to the workers, one that stays silent for the read
// time-out is closed. At most `workers + capacity` connections are with the workers (being served
// or queued); beyond that, or when the waiting room is full, the connection gets a 503 at once:
// a socket is never dropped without being closed, and neither the accepting nor the watching
// thread ever waits on a client.
class BoundedTaskQueue final : public httplib::TaskQueue {
public:
    BoundedTaskQueue(BoundedHttpServer& server, const BoundedHttpServer::Limits& limits,
                     std::function<void(socket_t)> serve)
        : server_(server), limits_(limits), serve_(std::move(serve)) {
        for (size_t i = 0; i < limits.workers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
        watcher_ = std::thread([this] { watch(); });
    }

    // On the accepting thread: `fn` hands the connection to process_and_close_socket, which
    // parks it here.
    void enqueue(std::function<void()> fn) override {
        accepting_queue = this;
        fn();
        accepting_queue = nullptr;
    }

    // False when the waiting room is full or closing; the caller turns the connection away.
    bool park(socket_t sock) {
        {
            std::lock_guard lock(mutex_);
            if (closing_ || parked_ >= limits_.waiting_connections) {
                return false;
            }
            ++parked_;
            arrivals_.push_back(sock);
        }
        waker_.wake();
        return true;
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        waker_.wake();
        watcher_.join();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    // Called by the accepting loop while no connection comes in: a stop requested before the
    // server was listening takes effect here.
    void on_idle() override {
        if (server_.stopping()) {
            server_.stop();
        }
    }

    static thread_local BoundedTaskQueue* accepting_queue;

private:
    struct Waiting {
        socket_t sock;
        std::chrono::steady_clock::time_point give_up;
    };

    void watch() {
        std::vector<Waiting> waiting;
        std::vector<pollfd> fds;
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex_);
                if (closing_ || server_.stopping()) {
                    break;
                }
                for (const socket_t sock : arrivals_) {
                    waiting.push_back({sock, now + limits_.io_timeout});
                }
                arrivals_.clear();
            }
            auto wait = STOP_CHECK;
            fds.assign(1, pollfd{});
            fds[0].fd = waker_.socket();
            fds[0].events = POLLIN;
            for (const auto& entry : waiting) {
                pollfd fd{};
                fd.fd = entry.sock;
                fd.events = POLLIN;
                fds.push_back(fd);
                wait = std::min(wait,
                                std::chrono::duration_cast<std::chrono::milliseconds>(entry.give_up - now) +
                                    std::chrono::milliseconds(1));
            }
            if (poll_sockets(fds.data(), fds.size(),
                             static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) < 0) {
                fds.assign(fds.size(), pollfd{});  // nothing learnt this turn; time-outs still apply
            }
            if ((fds[0].revents & POLLIN) != 0) {
                waker_.take();
            }
            const auto after = std::chrono::steady_clock::now();
            size_t kept = 0;
            for (size_t i = 0; i < waiting.size(); ++i) {
                const bool ready = fds[i + 1].revents != 0;
                if (!ready && waiting[i].give_up > after) {
                    waiting[kept++] = waiting[i];
                    continue;
                }
                {
                    std::lock_guard lock(mutex_);
                    --parked_;
                }
                if (ready) {
                    hand_to_worker(waiting[i].sock);
                } else {
                    close_connection(waiting[i].sock);
                }
            }
            waiting.resize(kept);
        }
        // Stopping: nothing more is parked or handed over; the workers finish what they have.
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
            for (const socket_t sock : arrivals_) {
                waiting.push_back({sock, {}});
            }
            arrivals_.clear();
            parked_ = 0;
        }
        changed_.notify_all();
        for (const auto& entry : waiting) {
            close_connection(entry.sock);
        }
    }

    void hand_to_worker(socket_t sock) {
        {
            std::lock_guard lock(mutex_);
            if (!closing_ && in_hand_ < limits_.workers + limits_.queued_connections) {
                ++in_hand_;
                jobs_.push_back(sock);
                changed_.notify_one();
                return;
            }
        }
        turn_away(sock);
    }

    void work() {
        for (;;) {
            socket_t sock;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty()) {
                    return;
                }
                sock = jobs_.front();
                jobs_.pop_front();
            }
            try {
                serve_(sock);
            } catch (...) {
                // A connection's failure ends that connection only.
            }
            std::lock_guard lock(mutex_);
            --in_hand_;
        }
    }

    BoundedHttpServer& server_;
    const BoundedHttpServer::Limits& limits_;
    std::function<void(socket_t)> serve_;
    Waker waker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<socket_t> arrivals_;  // parked, not yet taken up by the watcher
    size_t parked_ = 0;               // in the waiting room, arrivals included
    std::deque<socket_t> jobs_;       // sent something; waiting for a worker
    size_t in_hand_ = 0;              // with the workers: queued or being served
    bool closing_ = false;
    std::thread watcher_;
    std::vector<std::thread> threads_;
};

thread_local BoundedTaskQueue* BoundedTaskQueue::accepting_queue = nullptr;

}  // namespace

BoundedHttpServer::BoundedHttpServer(Limits limits) : limits_(limits) {
    new_task_queue = [this] {
        return new BoundedTaskQueue(*this, limits_, [this](socket_t sock) { serve(sock); });
    };
    // The accepting loop looks up every tenth of a second, so a stop that came before it
    // started listening is not missed.
    set_idle_interval(std::chrono::milliseconds(100));
}

void BoundedHttpServer::begin_stopping() {
    stopping_ = true;
    stop();
}

bool BoundedHttpServer::process_and_close_socket(socket_t sock) {
    BoundedTaskQueue* queue = BoundedTaskQueue::accepting_queue;
    if (stopping_ || queue == nullptr || !queue->park(sock)) {
        turn_away(sock);
        return false;
    }
    return true;
}

void BoundedHttpServer::serve(socket_t sock) {
    if (stopping_) {
        turn_away(sock);
        return;
    }
    ConnectionStream stream(sock, limits_, stopping_);
    bool connection_closed = false;
    process_request(stream, true, connection_closed, nullptr);
    close_connection(sock);
}

}  // namespace vq::web
