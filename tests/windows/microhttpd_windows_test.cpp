// The libmicrohttpd DLL built for Windows (scripts/windows_prefix), run under wine: which of its
// event loops exist on Windows, and a daemon on 127.0.0.1 answering a Winsock client with the
// limits the web control end relies on.

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>
// microhttpd.h needs the socket headers first.
#include <microhttpd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct StopDaemon {
    void operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }
};
using Daemon = std::unique_ptr<MHD_Daemon, StopDaemon>;

// Answers every request with "<method> <path>", once the whole request has arrived: a response
// queued at the first call (the headers alone) makes libmicrohttpd close the connection after it.
MHD_Result answer(void*, MHD_Connection* connection, const char* url, const char* method, const char*,
                  const char*, size_t* upload_size, void** request_state) {
    static int headers_seen;
    if (*request_state == nullptr) {
        *request_state = &headers_seen;
        return MHD_YES;
    }
    if (*upload_size != 0) {
        *upload_size = 0;  // a body is not looked at
        return MHD_YES;
    }
    const std::string text = std::string(method) + " " + url;
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

void log_to_stderr(void*, const char* format, va_list arguments) {
    std::vfprintf(stderr, format, arguments);
}

// A daemon on 127.0.0.1 at a free port, its own threads polling, with the web end's limits.
Daemon start_daemon(unsigned flags, unsigned per_address_limit) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The logger comes first, so that messages about the options before it reach it too.
    return Daemon(MHD_start_daemon(flags | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &answer, nullptr,
                                   MHD_OPTION_EXTERNAL_LOGGER, &log_to_stderr, nullptr, MHD_OPTION_SOCK_ADDR,
                                   &address, MHD_OPTION_THREAD_POOL_SIZE, 2u, MHD_OPTION_CONNECTION_LIMIT,
                                   64u, MHD_OPTION_PER_IP_CONNECTION_LIMIT, per_address_limit,
                                   MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                   size_t{32 * 1024}, MHD_OPTION_END));
}

std::uint16_t port_of(MHD_Daemon* daemon) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

struct Received {
    std::string text;
    bool closed_by_server = false;  // before a whole response arrived
};

// One Winsock connection to 127.0.0.1; reads give up after 10 s.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        const DWORD timeout_ms = 10000;
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
                   sizeof timeout_ms);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { closesocket(socket_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }

    // Sends a GET and reads its response: the headers and Content-Length bytes of body.
    Received get(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(socket_, request.data(), static_cast<int>(request.size()), 0) !=
            static_cast<int>(request.size())) {
            return {"", true};
        }
        Received received;
        char buffer[4096];
        while (received.text.size() < 64 * 1024) {
            const auto header_end = received.text.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                const auto length_at = received.text.find("Content-Length: ");
                if (length_at != std::string::npos && length_at < header_end &&
                    received.text.size() >=
                        header_end + 4 + std::stoul(received.text.substr(length_at + 16))) {
                    return received;
                }
            }
            const int count = ::recv(socket_, buffer, sizeof buffer, 0);
            if (count > 0) {
                received.text.append(buffer, static_cast<size_t>(count));
                continue;
            }
            const int error = count == 0 ? 0 : WSAGetLastError();
            EXPECT_NE(error, WSAETIMEDOUT) << "no answer within 10 s";
            received.closed_by_server = error != WSAETIMEDOUT;
            return received;
        }
        ADD_FAILURE() << "response over 64 KiB";
        return received;
    }

private:
    SOCKET socket_;
    bool connected_ = false;
};

class MicrohttpdWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override { WSACleanup(); }
};

TEST_F(MicrohttpdWindowsTest, BuildHasThreadsSelectAndPollButNoEpollOrTls) {
    EXPECT_EQ(MHD_is_feature_supported(MHD_FEATURE_THREADS), MHD_YES);
    EXPECT_EQ(MHD_is_feature_supported(MHD_FEATURE_POLL), MHD_YES);
    EXPECT_EQ(MHD_is_feature_supported(MHD_FEATURE_AUTODETECT_BIND_PORT), MHD_YES);
    EXPECT_EQ(MHD_is_feature_supported(MHD_FEATURE_MESSAGES), MHD_YES);
    EXPECT_EQ(MHD_is_feature_supported(MHD_FEATURE_EPOLL), MHD_NO);
    EXPECT_EQ(MHD_is_feature_supported(MHD_FEATURE_TLS), MHD_NO);
}

struct LoopCase {
    const char* name;
    unsigned flags;
};

void PrintTo(const LoopCase& loop, std::ostream* out) {
    *out << loop.name;
}

class MicrohttpdLoopTest : public MicrohttpdWindowsTest, public ::testing::WithParamInterface<LoopCase> {};

TEST_P(MicrohttpdLoopTest, ThreadPoolDaemonAnswersARequest) {
    const Daemon daemon = start_daemon(GetParam().flags, 4);
    ASSERT_NE(daemon, nullptr);
    const std::uint16_t port = port_of(daemon.get());
    ASSERT_NE(port, 0);

    Client client(port);
    ASSERT_TRUE(client.connected());
    const Received received = client.get("/api/status");
    EXPECT_EQ(received.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << received.text;
    EXPECT_NE(received.text.find("\r\n\r\nGET /api/status"), std::string::npos) << received.text;
}

INSTANTIATE_TEST_SUITE_P(Windows, MicrohttpdLoopTest,
                         ::testing::Values(LoopCase{"Select", MHD_USE_INTERNAL_POLLING_THREAD},
                                           LoopCase{"Poll", MHD_USE_POLL_INTERNAL_THREAD},
                                           LoopCase{"Auto", MHD_USE_AUTO_INTERNAL_THREAD}),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MicrohttpdWindowsTest, EpollIsRefused) {
    EXPECT_EQ(start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, 4), nullptr);
}

TEST_F(MicrohttpdWindowsTest, PerAddressLimitTurnsAwayTheNextConnectionAtOnce) {
    const Daemon daemon = start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 1);
    ASSERT_NE(daemon, nullptr);
    const std::uint16_t port = port_of(daemon.get());

    // The first connection is counted once it has been answered (and stays open: HTTP/1.1).
    Client first(port);
    ASSERT_TRUE(first.connected());
    ASSERT_EQ(first.get("/one").text.rfind("HTTP/1.1 200 OK", 0), 0u);

    Client second(port);
    const Received refused = second.get("/two");
    EXPECT_TRUE(refused.closed_by_server);
    EXPECT_EQ(refused.text, "");

    EXPECT_NE(first.get("/three").text.find("\r\n\r\nGET /three"), std::string::npos);
}

}  // namespace
