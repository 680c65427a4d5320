// The hand-over channel on Linux: an abstract Unix socket (no file to leave behind or to be
// squatted on disk), named after the folder; only a peer of the same user is heard.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/common/hand_over_protocol.h"
#include "platform/folder_lock.h"
#include "platform/instance_hand_over.h"

namespace vq::platform {

// Named, not anonymous: HandOverListener::State holds these.
namespace hand_over_posix {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace hand_over_posix

using hand_over_posix::Fd;

namespace {

// The socket address of `folder`'s channel, and its length (abstract names are not terminated).
socklen_t channel_address(const std::filesystem::path& folder, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string name = folder_key(folder) + ".hand-over";
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Waits until `fd` has `events`, or `timeout` passed, or `wake` (when given) is signalled.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout, int wake = -1) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int ready = ::poll(fds, wake >= 0 ? 2 : 1, static_cast<int>(timeout.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready > 0 && (fds[0].revents & events) != 0 && (wake < 0 || fds[1].revents == 0);
    }
}

bool same_user(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

// Reads the request line (bounded) from a new connection and answers it.
bool serve(int connection, int wake) {
    char buffer[16];
    std::size_t length = 0;
    while (length < hand_over::REQUEST.size()) {
        if (!wait_for(connection, POLLIN, hand_over::PEER_TIMEOUT, wake)) {
            return false;
        }
        const ssize_t got = ::recv(connection, buffer + length, sizeof buffer - length, 0);
        if (got <= 0) {
            return false;
        }
        length += static_cast<std::size_t>(got);
    }
    if (std::string_view(buffer, length) != hand_over::REQUEST) {
        return false;
    }
    (void)::send(connection, hand_over::ANSWER.data(), hand_over::ANSWER.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return true;
}

}  // namespace

struct HandOverListener::State {
    Fd listening;
    Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::thread thread;
};

HandOverListener::HandOverListener() = default;
HandOverListener::~HandOverListener() {
    stop();
}

bool HandOverListener::start(const std::filesystem::path& folder, std::function<void()> on_request) {
    stop();
    auto state = std::make_unique<State>();
    state->listening.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = state->listening.get();
    if (fd < 0 || state->wake.get() < 0) {
        return false;
    }
    sockaddr_un address;
    const socklen_t length = channel_address(folder, address);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
        return false;  // EADDRINUSE: another copy listens for this folder
    }
    State* raw = state.get();
    state->thread = std::thread([raw, on_request = std::move(on_request)] {
        for (;;) {
            pollfd fds[2] = {{raw->listening.get(), POLLIN, 0}, {raw->wake.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            Fd connection(::accept4(raw->listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (connection.get() >= 0 && same_user(connection.get()) &&
                serve(connection.get(), raw->wake.get())) {
                on_request();
            }
        }
    });
    state_ = std::move(state);
    return true;
}

void HandOverListener::stop() {
    if (!state_) {
        return;
    }
    const std::uint64_t one = 1;
    (void)::write(state_->wake.get(), &one, sizeof one);
    if (state_->thread.joinable()) {
        state_->thread.join();
    }
    state_.reset();
}

namespace {

// Connects to the running copy's channel. A full backlog (several starts at once) refuses a
// non-blocking connect with EAGAIN rather than queueing it: such a start tries again for a while.
bool connect_to_channel(const std::filesystem::path& folder, Fd& connection) {
    sockaddr_un address;
    const socklen_t length = channel_address(folder, address);
    const auto deadline = std::chrono::steady_clock::now() + 2 * hand_over::PEER_TIMEOUT;
    for (;;) {
        connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (connection.get() < 0) {
            return false;
        }
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            return true;
        }
        if (errno == EINPROGRESS) {
            return wait_for(connection.get(), POLLOUT, hand_over::PEER_TIMEOUT);
        }
        if (errno != EAGAIN || std::chrono::steady_clock::now() > deadline) {
            return false;  // nobody listens, or nobody makes room
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

bool request_hand_over(const std::filesystem::path& folder) {
    Fd connection;
    if (!connect_to_channel(folder, connection)) {
        return false;
    }
    if (::send(connection.get(), hand_over::REQUEST.data(), hand_over::REQUEST.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(hand_over::REQUEST.size())) {
        return false;
    }
    char buffer[8];
    std::size_t length_read = 0;
    while (length_read < hand_over::ANSWER.size()) {
        if (!wait_for(connection.get(), POLLIN, hand_over::PEER_TIMEOUT)) {
            return false;
        }
        const ssize_t got = ::recv(connection.get(), buffer + length_read, sizeof buffer - length_read, 0);
        if (got <= 0) {
            return false;
        }
        length_read += static_cast<std::size_t>(got);
    }
    return std::string_view(buffer, length_read) == hand_over::ANSWER;
}

}  // namespace vq::platform
