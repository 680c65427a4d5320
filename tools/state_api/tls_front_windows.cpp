#include "state_api/tls_front_windows.h"

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vq::tools {
namespace {

// How often blocked threads look whether the front is stopping.
constexpr long POLL_MICROSECONDS = 50'000;

[[noreturn]] void fail(const std::string& what, unsigned long code) {
    throw std::runtime_error("TLS front: " + what + " (error " + std::to_string(code) + ")");
}

// Random numbers for Mbed TLS from any thread (it is built without its own locking).
class Random {
public:
    Random() {
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&generator_);
        const char personal[] = "velquarry stand-in";
        if (mbedtls_ctr_drbg_seed(&generator_, mbedtls_entropy_func, &entropy_,
                                  reinterpret_cast<const unsigned char*>(personal), sizeof personal) != 0) {
            fail("cannot seed the random generator", 0);
        }
    }
    ~Random() {
        mbedtls_ctr_drbg_free(&generator_);
        mbedtls_entropy_free(&entropy_);
    }
    static int generate(void* self, unsigned char* out, std::size_t size) {
        auto* random = static_cast<Random*>(self);
        std::lock_guard lock(random->mutex_);
        return mbedtls_ctr_drbg_random(&random->generator_, out, size);
    }

private:
    std::mutex mutex_;
    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context generator_;
};

// The server's key (P-256), its self-signed certificate for 127.0.0.1 (like the game server's
// own) and the TLS settings, made once per process and only read afterwards. The certificate is
// signed here, which also fills the key's lazily computed tables that signing would otherwise
// write during concurrent handshakes.
class ServerIdentity {
public:
    static ServerIdentity& get() {
        static std::mutex mutex;
        static std::unique_ptr<ServerIdentity> identity;
        std::lock_guard lock(mutex);
        if (!identity) {
            identity.reset(new ServerIdentity());
        }
        return *identity;
    }

    ~ServerIdentity() {
        mbedtls_ssl_config_free(&settings_);
        mbedtls_x509_crt_free(&certificate_);
        mbedtls_pk_free(&key_);
    }

    const mbedtls_ssl_config* settings() const { return &settings_; }

private:
    ServerIdentity() {
        mbedtls_pk_init(&key_);
        mbedtls_x509_crt_init(&certificate_);
        mbedtls_ssl_config_init(&settings_);
        if (mbedtls_pk_setup(&key_, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) != 0 ||
            mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key_), Random::generate, &random_) !=
                0) {
            fail("cannot make a key", 0);
        }
        make_certificate();
        if (mbedtls_ssl_config_defaults(&settings_, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                        MBEDTLS_SSL_PRESET_DEFAULT) != 0 ||
            mbedtls_ssl_conf_own_cert(&settings_, &certificate_, &key_) != 0) {
            fail("cannot set up TLS", 0);
        }
        mbedtls_ssl_conf_rng(&settings_, Random::generate, &random_);
    }

    void make_certificate() {
        mbedtls_x509write_cert writer;
        mbedtls_x509write_crt_init(&writer);
        mbedtls_mpi serial;
        mbedtls_mpi_init(&serial);
        unsigned char der[2048];
        int written = mbedtls_mpi_lset(&serial, 1);
        if (written == 0) {
            mbedtls_x509write_crt_set_version(&writer, MBEDTLS_X509_CRT_VERSION_3);
            mbedtls_x509write_crt_set_md_alg(&writer, MBEDTLS_MD_SHA256);
            mbedtls_x509write_crt_set_subject_key(&writer, &key_);
            mbedtls_x509write_crt_set_issuer_key(&writer, &key_);
            written = mbedtls_x509write_crt_set_subject_name(&writer, "CN=127.0.0.1");
        }
        if (written == 0) {
            written = mbedtls_x509write_crt_set_issuer_name(&writer, "CN=127.0.0.1");
        }
        if (written == 0) {
            written = mbedtls_x509write_crt_set_serial(&writer, &serial);
        }
        if (written == 0) {
            written = mbedtls_x509write_crt_set_validity(&writer, "20240101000000", "20991231235959");
        }
        if (written == 0) {
            // Written at the end of the buffer; the length is returned.
            written = mbedtls_x509write_crt_der(&writer, der, sizeof der, Random::generate, &random_);
        }
        mbedtls_mpi_free(&serial);
        mbedtls_x509write_crt_free(&writer);
        if (written <= 0 || mbedtls_x509_crt_parse_der(&certificate_, der + sizeof der - written,
                                                       static_cast<std::size_t>(written)) != 0) {
            fail("cannot make a certificate", static_cast<unsigned long>(-written));
        }
    }

    Random random_;
    mbedtls_pk_context key_;
    mbedtls_x509_crt certificate_;
    mbedtls_ssl_config settings_;
};

// Waits until `socket` can be read; false when the front stops first or the wait fails.
bool wait_readable(SOCKET socket, const std::atomic<bool>& stopping) {
    while (!stopping) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket, &readable);
        timeval wait{0, POLL_MICROSECONDS};
        const int ready = select(0, &readable, nullptr, nullptr, &wait);
        if (ready < 0) {
            return false;
        }
        if (ready > 0) {
            return true;
        }
    }
    return false;
}

bool send_all(SOCKET socket, const char* data, int size) {
    while (size > 0) {
        const int sent = send(socket, data, size, 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= sent;
    }
    return true;
}

// One accepted connection: the TLS session with the client and the plain one to the backend.
class Session {
public:
    Session(SOCKET client, SOCKET backend, const std::atomic<bool>& stopping)
        : client_(client), backend_(backend), stopping_(stopping) {
        mbedtls_ssl_init(&tls_);
    }
    ~Session() { mbedtls_ssl_free(&tls_); }

    void serve() {
        if (mbedtls_ssl_setup(&tls_, ServerIdentity::get().settings()) != 0) {
            return;
        }
        mbedtls_ssl_set_bio(&tls_, this, send_to_client, receive_from_client, nullptr);
        if (mbedtls_ssl_handshake(&tls_) != 0) {
            return;
        }
        while (!stopping_) {
            const bool buffered = mbedtls_ssl_get_bytes_avail(&tls_) > 0;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(client_, &readable);
            FD_SET(backend_, &readable);
            timeval wait{0, buffered ? 0 : POLL_MICROSECONDS};
            if (select(0, &readable, nullptr, nullptr, &wait) < 0) {
                return;
            }
            if ((buffered || FD_ISSET(client_, &readable)) && !relay_request()) {
                return;
            }
            if (FD_ISSET(backend_, &readable) && !relay_answer()) {
                mbedtls_ssl_close_notify(&tls_);
                return;
            }
        }
    }

private:
    static int send_to_client(void* self, const unsigned char* data, std::size_t size) {
        const int sent = send(static_cast<Session*>(self)->client_, reinterpret_cast<const char*>(data),
                              static_cast<int>(std::min<std::size_t>(size, 64 * 1024)), 0);
        return sent < 0 ? MBEDTLS_ERR_NET_SEND_FAILED : sent;
    }
    // Waits for the client as long as the front runs.
    static int receive_from_client(void* self, unsigned char* into, std::size_t size) {
        auto* session = static_cast<Session*>(self);
        if (!wait_readable(session->client_, session->stopping_)) {
            return MBEDTLS_ERR_NET_RECV_FAILED;
        }
        const int received = recv(session->client_, reinterpret_cast<char*>(into),
                                  static_cast<int>(std::min<std::size_t>(size, 64 * 1024)), 0);
        return received < 0 ? MBEDTLS_ERR_NET_RECV_FAILED : received;
    }

    // Hands what the client sent, decrypted, to the backend; false once the client is done.
    bool relay_request() {
        unsigned char buffer[16 * 1024];
        const int received = mbedtls_ssl_read(&tls_, buffer, sizeof buffer);
        if (received == MBEDTLS_ERR_SSL_WANT_READ || received == MBEDTLS_ERR_SSL_WANT_WRITE) {
            return true;
        }
        return received > 0 && send_all(backend_, reinterpret_cast<const char*>(buffer), received);
    }

    // Sends what the backend answered to the client, encrypted; false once the backend is done.
    bool relay_answer() {
        unsigned char buffer[16 * 1024];
        const int received = recv(backend_, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
        if (received <= 0) {
            return false;
        }
        for (int done = 0; done < received;) {
            const int written =
                mbedtls_ssl_write(&tls_, buffer + done, static_cast<std::size_t>(received - done));
            if (written < 0) {
                return false;
            }
            done += written;
        }
        return true;
    }

    SOCKET client_;
    SOCKET backend_;
    const std::atomic<bool>& stopping_;
    mbedtls_ssl_context tls_;
};

SOCKET connect_to_backend(int port) {
    const SOCKET backend = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (backend == INVALID_SOCKET) {
        return backend;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(backend, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        closesocket(backend);
        return INVALID_SOCKET;
    }
    return backend;
}

}  // namespace

struct TlsFront::Impl {
    struct Connection {
        SOCKET client;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    explicit Impl(int port) : backend_port(port) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Impl() { WSACleanup(); }

    void accept_loop() {
        while (wait_readable(listener, stopping)) {
            const SOCKET client = accept(listener, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                continue;
            }
            reap_finished();
            auto connection = std::make_unique<Connection>();
            connection->client = client;
            Connection* const raw = connection.get();
            std::lock_guard lock(mutex);
            connections.push_back(std::move(connection));
            raw->thread = std::thread([this, raw] { serve(*raw); });
        }
    }

    void serve(Connection& connection) {
        const SOCKET backend = connect_to_backend(backend_port);
        if (backend != INVALID_SOCKET) {
            try {
                Session(connection.client, backend, stopping).serve();
            } catch (...) {
                // The certificate could not be made: the client sees the connection closed.
            }
            closesocket(backend);
        }
        closesocket(connection.client);
        connection.done = true;
    }

    void reap_finished() {
        std::list<std::unique_ptr<Connection>> finished;
        {
            std::lock_guard lock(mutex);
            for (auto it = connections.begin(); it != connections.end();) {
                auto next = std::next(it);
                if ((*it)->done) {
                    finished.splice(finished.end(), connections, it);
                }
                it = next;
            }
        }
        for (auto& connection : finished) {
            connection->thread.join();
        }
    }

    int backend_port;
    SOCKET listener = INVALID_SOCKET;
    std::thread acceptor;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::list<std::unique_ptr<Connection>> connections;
};

TlsFront::TlsFront(int backend_port) : impl_(std::make_unique<Impl>(backend_port)) {}

TlsFront::~TlsFront() {
    stop();
}

int TlsFront::start(int port) {
    if (impl_->acceptor.joinable()) {
        fail("already serving", 0);
    }
    ServerIdentity::get();  // a failure shows here, not as closed connections
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) {
        fail("cannot make a socket", static_cast<unsigned long>(WSAGetLastError()));
    }
    // A port in use must fail to bind, not be shared.
    BOOL exclusive = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = WSAGetLastError();
        closesocket(listener);
        fail("cannot listen on 127.0.0.1:" + std::to_string(port), static_cast<unsigned long>(error));
    }
    impl_->listener = listener;
    impl_->stopping = false;
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
    return ntohs(address.sin_port);
}

void TlsFront::stop() {
    if (!impl_->acceptor.joinable()) {
        return;
    }
    impl_->stopping = true;
    impl_->acceptor.join();
    closesocket(impl_->listener);
    impl_->listener = INVALID_SOCKET;
    std::list<std::unique_ptr<Impl::Connection>> connections;
    {
        std::lock_guard lock(impl_->mutex);
        connections.swap(impl_->connections);
    }
    for (auto& connection : connections) {
        connection->thread.join();
    }
}

}  // namespace vq::tools
