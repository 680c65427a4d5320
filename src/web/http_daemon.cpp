#include "web/http_daemon.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <microhttpd.h>

namespace vq::web {
namespace {

constexpr std::chrono::seconds ANSWER_FLUSH_WAIT{1};

// One request while it arrives: what the handler will see, whether its body outgrew the limit,
// and, for slow work, the answer the worker left.
struct Exchange {
    httplib::Request request;
    bool too_large = false;
    std::optional<httplib::Response> ready;
};

// Slow work for a suspended connection.
struct Job {
    MHD_Connection* connection;
    Exchange* exchange;
    HttpDaemon::SlowWork work;
};

// What the deadline needs of an open connection: its socket, and since when a request has been
// arriving on it (nothing while a whole request is being answered).
struct Tracked {
    MHD_socket socket;
    std::optional<std::chrono::steady_clock::time_point> since;
};

}  // namespace

struct HttpDaemon::State {
    Limits limits;
    Handler handler;
    Clock now;
    std::atomic<unsigned> open{0};

    std::mutex mutex;  // everything below
    std::condition_variable changed;
    bool stopping = false;
    std::map<MHD_Connection*, Tracked> tracked;
    std::deque<Job> queue;
    size_t answering = 0;  // resumed with the worker's answer, not yet completed
    std::thread worker;
    std::thread watcher;

    void track(MHD_Connection* connection, bool arriving) {
        std::lock_guard lock(mutex);
        const auto it = tracked.find(connection);
        if (it != tracked.end()) {
            it->second.since = arriving ? std::optional(now()) : std::nullopt;
        }
    }
    // Takes slow work for a connection that is suspended; false when it must be answered at once.
    bool enqueue(Job job) {
        {
            std::lock_guard lock(mutex);
            if (stopping || queue.size() >= limits.slow_queue) {
                return false;
            }
            queue.push_back(std::move(job));
        }
        changed.notify_all();
        return true;
    }
    void work();
    void watch();
};

namespace {

std::string numeric_address(const sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST];
    if (address == nullptr ||
        ::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return {};
    }
    return host;
}

// The address of this machine that the client reached: the Host check accepts it.
std::string local_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr) {
        return {};
    }
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    return numeric_address(reinterpret_cast<const sockaddr*>(&address), length);
}

std::string remote_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) {
        return {};
    }
    const sockaddr* address = info->client_addr;
    return numeric_address(address,
                           address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
}

MHD_Result collect_header(void* headers, MHD_ValueKind, const char* key, const char* value) {
    static_cast<httplib::Headers*>(headers)->emplace(key, value != nullptr ? value : "");
    return MHD_YES;
}

MHD_Result collect_argument(void* params, MHD_ValueKind, const char* key, const char* value) {
    static_cast<httplib::Params*>(params)->emplace(key, value != nullptr ? value : "");
    return MHD_YES;
}

MHD_Result send_answer(MHD_Connection* connection, const httplib::Response& res) {
    MHD_Response* response = MHD_create_response_from_buffer(
        res.body.size(), const_cast<char*>(res.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) {
        return MHD_NO;
    }
    for (const auto& [name, value] : res.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(res.status > 0 ? res.status : 500), response);
    MHD_destroy_response(response);
    return queued;
}

// Runs slow work; nothing it throws goes further.
void run_work(const HttpDaemon::SlowWork& work, httplib::Response& res, bool run) {
    try {
        work(res, run);
    } catch (...) {
        res = httplib::Response();
        res.status = 500;
    }
}

// The handler with the whole request; nothing it throws reaches the library. Slow work it hands
// back goes to the worker while the connection waits; when it cannot, it answers at once.
MHD_Result answer(HttpDaemon::State& state, MHD_Connection* connection, Exchange& exchange) {
    httplib::Response res;
    if (exchange.too_large) {
        res.status = 413;
    }
    HttpDaemon::SlowWork work;
    try {
        work = state.handler(exchange.request, res);
    } catch (...) {
        res = httplib::Response();
        res.status = 500;
    }
    if (work) {
        if (!exchange.too_large) {
            // Suspended before the worker can see it, so its resume always finds it suspended.
            MHD_suspend_connection(connection);
            if (state.enqueue({connection, &exchange, work})) {
                return MHD_YES;
            }
            MHD_resume_connection(connection);
        }
        run_work(work, res, false);
    }
    return send_answer(connection, res);
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** con_cls) {
    auto& state = *static_cast<HttpDaemon::State*>(cls);
    auto* exchange = static_cast<Exchange*>(*con_cls);
    if (exchange == nullptr) {
        // The headers have arrived: note what the handler needs; the body, if any, follows.
        auto fresh = std::make_unique<Exchange>();
        httplib::Request& req = fresh->request;
        req.method = method;
        req.path = url;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collect_header, &req.headers);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collect_argument, &req.params);
        req.remote_addr = remote_address(connection);
        req.local_addr = local_address(connection);
        const std::string length = req.get_header_value("Content-Length");
        fresh->too_large =
            length.size() > 12 ||
            (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > state.limits.max_body_bytes);
        *con_cls = exchange = fresh.release();
        if (exchange->too_large) {
            state.track(connection, false);
            return answer(state, connection, *exchange);  // the body is never read
        }
        return MHD_YES;
    }
    if (*upload_data_size > 0) {
        if (!exchange->too_large) {
            if (exchange->request.body.size() + *upload_data_size > state.limits.max_body_bytes) {
                exchange->too_large = true;
                exchange->request.body.clear();
                *upload_data_size = 0;
                state.track(connection, false);
                return answer(state, connection, *exchange);
            }
            exchange->request.body.append(upload_data, *upload_data_size);
        }
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (exchange->too_large) {
        return MHD_YES;  // already answered
    }
    if (exchange->ready) {
        return send_answer(connection, *exchange->ready);  // the worker's answer, after the resume
    }
    state.track(connection, false);  // arrived whole: the deadline no longer applies
    return answer(state, connection, *exchange);
}

// Shuts both ways: the library sees the end of the stream and closes the connection on its own
// thread (the socket itself stays the library's to close).
void shut(MHD_socket socket) {
#ifdef _WIN32
    ::shutdown(socket, SD_BOTH);
#else
    ::shutdown(socket, SHUT_RDWR);
#endif
}

// At the bound on all connections, the one whose request has been arriving longest makes room
// for the new one; with none arriving, the new one is closed at once (the address check comes
// first, in the library).
MHD_Result on_accept(void* cls, const sockaddr*, socklen_t) {
    auto& state = *static_cast<HttpDaemon::State*>(cls);
    std::lock_guard lock(state.mutex);
    if (state.open < state.limits.connections) {
        return MHD_YES;
    }
    Tracked* oldest = nullptr;
    for (auto& [connection, entry] : state.tracked) {
        if (entry.since && (oldest == nullptr || *entry.since < *oldest->since)) {
            oldest = &entry;
        }
    }
    if (oldest == nullptr) {
        return MHD_NO;
    }
    shut(oldest->socket);
    oldest->since.reset();
    return MHD_YES;
}

void on_connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto& state = *static_cast<HttpDaemon::State*>(cls);
    std::lock_guard lock(state.mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        ++state.open;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info != nullptr) {
            state.tracked[connection] = {info->connect_fd, state.now()};
        }
    } else {
        // Told before the library closes the socket: the deadline never touches a closed one.
        --state.open;
        state.tracked.erase(connection);
    }
}

void on_completed(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode) {
    auto& state = *static_cast<HttpDaemon::State*>(cls);
    std::unique_ptr<Exchange> exchange(static_cast<Exchange*>(*con_cls));
    *con_cls = nullptr;
    if (exchange && exchange->ready) {
        {
            std::lock_guard lock(state.mutex);
            --state.answering;
        }
        state.changed.notify_all();
    }
    state.track(connection, true);  // the next request's time begins
}

}  // namespace

void HttpDaemon::State::work() {
    std::unique_lock lock(mutex);
    while (true) {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) {
            return;
        }
        Job job = std::move(queue.front());
        queue.pop_front();
        const bool run = !stopping;
        lock.unlock();
        httplib::Response res;
        run_work(job.work, res, run);
        job.exchange->ready = std::move(res);
        {
            std::lock_guard count(mutex);
            ++answering;
        }
        // The last touch: the library owns the connection again. Not under our lock: the library
        // calls us back under its own.
        MHD_resume_connection(job.connection);
        lock.lock();
    }
}

void HttpDaemon::State::watch() {
    std::unique_lock lock(mutex);
    while (!changed.wait_for(lock, limits.deadline_check, [this] { return stopping; })) {
        const auto at = now();
        for (auto& [connection, entry] : tracked) {
            if (entry.since && at - *entry.since >= limits.request_deadline) {
                shut(entry.socket);
                entry.since.reset();
            }
        }
    }
}

HttpDaemon::HttpDaemon(Limits limits, Handler handler, Clock now) : state_(std::make_unique<State>()) {
    state_->limits = limits;
    state_->handler = std::move(handler);
    state_->now = std::move(now);
}

HttpDaemon::~HttpDaemon() {
    stop();
}

int HttpDaemon::start(const std::string& host, int port) {
    std::lock_guard stop_lock(stop_mutex_);
    if (daemon_ != nullptr || port < 0 || port > 65535) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return 0;
    }
    const Limits& limits = state_->limits;
    // The library's own bound is only a backstop above ours: its threads share it out, and a
    // thread that reaches its share stops accepting.
    const unsigned backstop = 2 * limits.connections + 4 * limits.workers;
    const auto number = [](auto value) { return static_cast<intptr_t>(value); };
    const auto function = [](auto* callback) { return reinterpret_cast<intptr_t>(callback); };
    State* state = state_.get();
    MHD_OptionItem options[] = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_THREAD_POOL_SIZE, number(limits.workers), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, number(backstop), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, number(limits.connections_per_address), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, number(limits.idle_timeout_seconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, number(limits.memory_per_connection), nullptr},
#ifdef _WIN32
        // Only this program may listen on the port (exclusive use: on Windows plain address reuse
        // would let another program take it over). Elsewhere the library's default, plain address
        // reuse, lets a new run listen while the last run's connections linger in TIME_WAIT.
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 0, nullptr},
#endif
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 128, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, function(&on_completed), state},
        {MHD_OPTION_NOTIFY_CONNECTION, function(&on_connection), state},
        {MHD_OPTION_END, 0, nullptr},
    };
    state_->stopping = false;
    // The library picks its event mechanism (epoll on Linux, poll or select on Windows). Stopping
    // is MHD_stop_daemon alone, which every threading mode allows (the listening socket is closed
    // by it, never by us while its threads may still use it).
    daemon_ = MHD_start_daemon(MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_ALLOW_SUSPEND_RESUME,
                               static_cast<uint16_t>(port), &on_accept, state, &on_request, state,
                               MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        return 0;
    }
    state_->worker = std::thread([state] { state->work(); });
    state_->watcher = std::thread([state] { state->watch(); });
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : port;
}

unsigned HttpDaemon::open_connections() const {
    return state_->open;
}

void HttpDaemon::stop() {
    std::lock_guard stop_lock(stop_mutex_);
    if (daemon_ == nullptr) {
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    // The worker refuses what still waits and resumes every connection it holds: the library
    // must not be stopped with a connection suspended.
    state_->worker.join();
    state_->watcher.join();
    {
        // The answers of resumed connections go out before the library closes everything
        // (bounded: a client that does not read is not waited for).
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, ANSWER_FLUSH_WAIT, [this] { return state_->answering == 0; });
    }
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace vq::web
