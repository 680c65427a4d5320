#include "web/http_daemon.h"

#include <cstring>
#include <memory>
#include <stdexcept>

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

// One request while it arrives: what the handler will see, and whether its body outgrew the limit.
struct Exchange {
    httplib::Request request;
    bool too_large = false;
};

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

// The handler with the whole request; nothing it throws reaches the library.
MHD_Result answer(const HttpDaemon& daemon, MHD_Connection* connection, Exchange& exchange) {
    httplib::Response res;
    if (exchange.too_large) {
        res.status = 413;
    }
    try {
        daemon.handler()(exchange.request, res);
    } catch (...) {
        res = httplib::Response();
        res.status = 500;
    }
    return send_answer(connection, res);
}

MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                      const char* upload_data, size_t* upload_data_size, void** con_cls) {
    const auto& daemon = *static_cast<const HttpDaemon*>(cls);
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
            (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > daemon.limits().max_body_bytes);
        *con_cls = exchange = fresh.release();
        if (exchange->too_large) {
            return answer(daemon, connection, *exchange);  // the body is never read
        }
        return MHD_YES;
    }
    if (*upload_data_size > 0) {
        if (!exchange->too_large) {
            if (exchange->request.body.size() + *upload_data_size > daemon.limits().max_body_bytes) {
                exchange->too_large = true;
                exchange->request.body.clear();
                *upload_data_size = 0;
                return answer(daemon, connection, *exchange);
            }
            exchange->request.body.append(upload_data, *upload_data_size);
        }
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (exchange->too_large) {
        return MHD_YES;  // already answered
    }
    return answer(daemon, connection, *exchange);
}

// Beyond the bound on all connections a new one is closed at once (the address check comes first).
MHD_Result on_accept(void* cls, const sockaddr*, socklen_t) {
    auto& daemon = *static_cast<HttpDaemon*>(cls);
    return daemon.open_connections() < daemon.limits().connections ? MHD_YES : MHD_NO;
}

void on_connection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
    auto& open = static_cast<HttpDaemon*>(cls)->open_connections();
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        ++open;
    } else {
        --open;
    }
}

void on_completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*con_cls);
    *con_cls = nullptr;
}

}  // namespace

HttpDaemon::HttpDaemon(Limits limits, Handler handler) : limits_(limits), handler_(std::move(handler)) {}

HttpDaemon::~HttpDaemon() {
    stop();
}

int HttpDaemon::start(const std::string& host, int port) {
    if (daemon_ != nullptr || port < 0 || port > 65535) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        return 0;
    }
    // The library's own bound is only a backstop above ours: its threads share it out, and a
    // thread that reaches its share stops accepting.
    const unsigned backstop = 2 * limits_.connections + 4 * limits_.workers;
    const auto number = [](auto value) { return static_cast<intptr_t>(value); };
    const auto function = [](auto* callback) { return reinterpret_cast<intptr_t>(callback); };
    MHD_OptionItem options[] = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_THREAD_POOL_SIZE, number(limits_.workers), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, number(backstop), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, number(limits_.connections_per_address), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, number(limits_.idle_timeout_seconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, number(limits_.memory_per_connection), nullptr},
#ifdef _WIN32
        // Only this program may listen on the port (exclusive use: on Windows plain address reuse
        // would let another program take it over). Elsewhere the library's default, plain address
        // reuse, lets a new run listen while the last run's connections linger in TIME_WAIT.
        {MHD_OPTION_LISTENING_ADDRESS_REUSE, 0, nullptr},
#endif
        {MHD_OPTION_LISTEN_BACKLOG_SIZE, 128, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, function(&on_completed), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, function(&on_connection), this},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The library picks its event mechanism (epoll on Linux, poll or select on Windows); the
    // inter-thread channel lets stop_listening() close the listening socket while serving.
    daemon_ = MHD_start_daemon(MHD_USE_AUTO | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC,
                               static_cast<uint16_t>(port), &on_accept, this, &on_request, this,
                               MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        return 0;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : port;
}

void HttpDaemon::stop_listening() {
    if (daemon_ == nullptr) {
        return;
    }
    const MHD_socket listening = MHD_quiesce_daemon(daemon_);
    if (listening != MHD_INVALID_SOCKET) {
#ifdef _WIN32
        ::closesocket(listening);
#else
        ::close(listening);
#endif
    }
}

void HttpDaemon::stop() {
    if (daemon_ != nullptr) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

}  // namespace vq::web
