#include "web/bounded_http_server.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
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
int poll_socket(pollfd* fds, int timeout_ms) {
    return WSAPoll(fds, 1, timeout_ms);
}
void close_connection(socket_t sock) {
    ::shutdown(sock, SD_BOTH);
    ::closesocket(sock);
}
#else
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
constexpr int NO_WAIT = MSG_DONTWAIT;
int poll_socket(pollfd* fds, int timeout_ms) {
    return ::poll(fds, 1, timeout_ms);
}
void close_connection(socket_t sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}
#endif

constexpr std::chrono::milliseconds STOP_CHECK{100};

// True while the pool is full: the connection handed over on this thread is turned away.
thread_local bool turn_away_connection = false;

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
            const int ready = poll_socket(&fd, static_cast<int>(std::min(left, STOP_CHECK).count()));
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

// A fixed set of workers and a bounded queue: at most `workers + capacity` connections are in
// hand (being served or waiting) at once. Beyond that the connection is handled
// on the accepting thread in "turn away" mode, which only answers 503 and closes it: the socket
// is never dropped without being closed, and the accepting thread never waits.
class BoundedTaskQueue final : public httplib::TaskQueue {
public:
    BoundedTaskQueue(BoundedHttpServer& server, size_t workers, size_t capacity)
        : server_(server), capacity_(capacity) {
        for (size_t i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lock(mutex_);
            if (in_hand_ < threads_.size() + capacity_) {
                ++in_hand_;
                jobs_.push_back(std::move(fn));
                changed_.notify_one();
                return;
            }
        }
        turn_away_connection = true;
        fn();
        turn_away_connection = false;
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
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

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
                if (jobs_.empty()) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A connection's failure ends that connection only.
            }
            std::lock_guard lock(mutex_);
            --in_hand_;
        }
    }

    BoundedHttpServer& server_;
    size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    size_t in_hand_ = 0;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

BoundedHttpServer::BoundedHttpServer(Limits limits) : limits_(limits) {
    new_task_queue = [this] {
        return new BoundedTaskQueue(*this, limits_.workers, limits_.queued_connections);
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
    bool handled = false;
    if (turn_away_connection || stopping_) {
        static constexpr char BUSY[] =
            "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 1\r\nContent-Length: 0\r\nConnection: "
            "close\r\n\r\n";
        (void)::send(sock, BUSY, static_cast<int>(sizeof BUSY - 1), SEND_FLAGS | NO_WAIT);
    } else {
        ConnectionStream stream(sock, limits_, stopping_);
        bool connection_closed = false;
        handled = process_request(stream, true, connection_closed, nullptr);
    }
    close_connection(sock);
    return handled;
}

}  // namespace vq::web
