#include "state_api/state_api_server.h"

#include <httplib.h>

#ifdef _WIN32
#include "state_api/tls_front_windows.h"
#else
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#endif

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_THREAD__)
// Debian's cpp-httplib is a shared library built without ThreadSanitizer: the sanitizer cannot
// see the synchronisation inside it and reports its thread pool's hand-overs as races. Our own
// code around it stays checked. (Every program that serves the API links this file.)
extern "C" const char* __tsan_default_suppressions() {
    return "race:libcpp-httplib.so\n";
}
#endif

namespace vq::tools {
namespace {

constexpr const char* HOST = "127.0.0.1";
constexpr const char* JSON_TYPE = "application/json";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("state API: " + what);
}

#ifndef _WIN32
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

KeyPtr make_key() {
    // P-256 is made in microseconds; an RSA key would cost the tests real time.
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("cannot make a key");
    }
    return key;
}

CertPtr make_self_signed_certificate(EVP_PKEY* key) {
    CertPtr cert(X509_new());
    if (!cert) {
        fail("cannot make a certificate");
    }
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 365);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(HOST), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    if (san == nullptr) {
        fail("cannot name the certificate's host");
    }
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);

    if (X509_sign(cert.get(), key, EVP_sha256()) == 0) {
        fail("cannot sign the certificate");
    }
    return cert;
}
#endif

}  // namespace

// Where OpenSSL is, cpp-httplib serves HTTPS itself. On Windows it serves plain HTTP on a port of
// its own on 127.0.0.1, behind a TLS front (Mbed TLS) on the API's port (tls_front_windows.h).
struct StateApiServer::Impl {
    Impl(int wanted_port, std::string wanted_token)
        :
#ifndef _WIN32
          key(make_key()),
          cert(make_self_signed_certificate(key.get())),
          server(cert.get(), key.get()),
#endif
          requested_port(wanted_port),
          token(std::move(wanted_token)) {
        if (!server.is_valid()) {
            fail("cannot set up TLS");
        }
        // One request per connection: a held-open connection would otherwise keep stop()
        // waiting for the keep-alive time-out.
        server.set_keep_alive_max_count(1);
#ifndef _WIN32
        // httplib's default SO_REUSEPORT would let a second server share a busy port and take
        // half of its queries; a clash must fail instead.
        server.set_socket_options([](int sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        });
#endif
        server.Post("/api/v1", [this](const httplib::Request& request, httplib::Response& response) {
            answer(request, response);
        });
    }

    void answer(const httplib::Request& request, httplib::Response& response) {
        std::optional<std::string> authorization;
        if (request.has_header("Authorization")) {
            authorization = request.get_header_value("Authorization");
        }
        std::chrono::milliseconds delay{};
        {
            std::lock_guard lock(mutex);
            ++requests;
            last_authorization = authorization;
            last_body = request.body;
            delay = answer_delay;
        }
        if (delay.count() > 0) {
            std::unique_lock lock(mutex);
            stopped.wait_for(lock, delay, [this] { return stopping; });
        }

        std::unique_lock lock(mutex);
        if (!token.empty() && authorization != "Bearer " + token) {
            response.status = 401;
            response.set_content(R"({"errorCode":"invalid_token","errorMessage":"Bad token"})", JSON_TYPE);
            return;
        }
        if (raw_answer) {
            response.status = raw_answer->first;
            response.set_content(raw_answer->second, JSON_TYPE);
            return;
        }
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const std::string function = body.is_object() ? body.value("function", "") : std::string();
        if (function == "SaveGame" || function == "Shutdown") {
            answer_function(function, body, lock, response);
            return;
        }
        if (function == "QueryServerState" && held_back(function, lock, response)) {
            return;
        }
        if (function != "QueryServerState") {
            response.status = 400;
            response.set_content(R"({"errorCode":"unknown_function"})", JSON_TYPE);
            return;
        }
        nlohmann::ordered_json served = state;
        if (state_file) {
            std::ifstream in(*state_file, std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            served = nlohmann::ordered_json::parse(text.str(), nullptr, false);
            if (!in || served.is_discarded()) {
                response.status = 500;
                response.set_content(R"({"errorCode":"state_unreadable"})", JSON_TYPE);
                return;
            }
        }
        nlohmann::ordered_json out;
        out["data"]["serverGameState"] = std::move(served);
        response.status = 200;
        response.set_content(out.dump(), JSON_TYPE);
    }

    // A function scripted to be refused or to hang: answers so (a hang ends with the server) and
    // returns true. `lock` holds `mutex`.
    bool held_back(const std::string& function, std::unique_lock<std::mutex>& lock,
                   httplib::Response& response) {
        const auto it = function_answers.find(function);
        const FunctionAnswer how = it == function_answers.end() ? FunctionAnswer::Answer : it->second;
        if (how == FunctionAnswer::Refuse) {
            response.status = 401;
            response.set_content(R"({"errorCode":"insufficient_scope"})", JSON_TYPE);
            return true;
        }
        if (how == FunctionAnswer::Hang) {
            stopped.wait(lock, [this] { return stopping; });
            response.status = 503;
            return true;
        }
        return false;
    }

    // SaveGame and Shutdown; `lock` holds `mutex` on entry.
    void answer_function(const std::string& function, const nlohmann::json& body,
                         std::unique_lock<std::mutex>& lock, httplib::Response& response) {
        if (held_back(function, lock, response)) {
            return;
        }
        nlohmann::json data = body.contains("data") ? body["data"] : nlohmann::json::object();
        if (!data.is_object() ||
            (function == "SaveGame" && !data.value("SaveName", nlohmann::json()).is_string())) {
            response.status = 400;
            response.set_content(R"({"errorCode":"invalid_data"})", JSON_TYPE);
            return;
        }
        const FunctionHandler call = handler;
        lock.unlock();
        if (call) {
            call(function, data);
        }
        response.status = 204;
    }

#ifdef _WIN32
    httplib::Server server;
    std::unique_ptr<TlsFront> front;
#else
    KeyPtr key;
    CertPtr cert;
    httplib::SSLServer server;
#endif
    int requested_port;
    int bound_port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::string token;
    nlohmann::ordered_json state = nlohmann::ordered_json::object();
    std::optional<std::filesystem::path> state_file;
    std::optional<std::pair<int, std::string>> raw_answer;
    std::chrono::milliseconds answer_delay{0};
    std::map<std::string, FunctionAnswer> function_answers;
    FunctionHandler handler;
    int requests = 0;
    std::optional<std::string> last_authorization;
    std::string last_body;
};

StateApiServer::StateApiServer(int port, std::string token)
    : impl_(std::make_unique<Impl>(port, std::move(token))) {}

StateApiServer::~StateApiServer() {
    stop();
}

void StateApiServer::start() {
    if (impl_->thread.joinable()) {
        return;
    }
    auto& server = impl_->server;
#ifdef _WIN32
    const int backend_port = server.bind_to_any_port(HOST);
    if (backend_port <= 0) {
        fail("cannot listen on " + std::string(HOST));
    }
    impl_->front = std::make_unique<TlsFront>(backend_port);
    try {
        impl_->bound_port = impl_->front->start(impl_->requested_port);
    } catch (const std::exception& error) {
        impl_->front.reset();
        fail("cannot listen on " + std::string(HOST) + ":" + std::to_string(impl_->requested_port) + ": " +
             error.what());
    }
#else
    if (impl_->requested_port == 0) {
        impl_->bound_port = server.bind_to_any_port(HOST);
    } else if (server.bind_to_port(HOST, impl_->requested_port)) {
        impl_->bound_port = impl_->requested_port;
    }
    if (impl_->bound_port <= 0) {
        fail("cannot listen on " + std::string(HOST) + ":" + std::to_string(impl_->requested_port));
    }
#endif
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = false;
    }
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() only takes effect once the loop runs, so start() returns only then.
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void StateApiServer::stop() {
    if (!impl_->thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
#ifdef _WIN32
    impl_->front->stop();
#endif
    impl_->server.stop();
    impl_->thread.join();
}

int StateApiServer::port() const {
    return impl_->bound_port;
}

void StateApiServer::set_token(std::string token) {
    std::lock_guard lock(impl_->mutex);
    impl_->token = std::move(token);
}

void StateApiServer::set_state(nlohmann::ordered_json state) {
    std::lock_guard lock(impl_->mutex);
    impl_->state = std::move(state);
}

void StateApiServer::set_state_file(std::optional<std::filesystem::path> file) {
    std::lock_guard lock(impl_->mutex);
    impl_->state_file = std::move(file);
}

void StateApiServer::set_raw_answer(int status, std::string body) {
    std::lock_guard lock(impl_->mutex);
    impl_->raw_answer.emplace(status, std::move(body));
}

void StateApiServer::clear_raw_answer() {
    std::lock_guard lock(impl_->mutex);
    impl_->raw_answer.reset();
}

void StateApiServer::set_answer_delay(std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->answer_delay = delay;
}

void StateApiServer::set_function_answer(const std::string& function, FunctionAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->function_answers[function] = answer;
}

void StateApiServer::set_function_handler(FunctionHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

int StateApiServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::optional<std::string> StateApiServer::last_authorization() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_authorization;
}

std::string StateApiServer::last_body() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->last_body;
}

}  // namespace vq::tools
