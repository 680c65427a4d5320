#pragma once
// The routes of the web control end and the rules every request passes: local-only access
// without a password, a Host that names this machine with one, login with lockout and an overall
// bound on password checks, sessions, CSRF tokens on every POST (or, for scripts, the API key in
// "Authorization: Bearer", whose wrong guesses count toward the same lockout), bounded and well-formed JSON
// bodies, security headers on every answer. WebServer owns the sockets; handle() takes one whole
// request and fills its answer.

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/web_module_api.h"
#include "web/login_limiter.h"
#include "web/session_store.h"
#include "web/web_server.h"

namespace vq::web {

class WebApi {
public:
    struct Context {
        std::filesystem::path config_file;
        const VqWebController* controller;
        SteadyNow now;
    };
    explicit WebApi(Context context);

    // One whole request: routes it and fills the answer, or hands back the slow part (a password
    // check) for the transport's worker. When `res.status` is already set (the transport refused
    // the request, say 413), only the error body and the headers are added.
    HttpDaemon::SlowWork handle(const httplib::Request& req, httplib::Response& res);
    // The port actually listened on (the Host check accepts it).
    void set_port(int port) { port_ = port; }
    // Reverse proxies whose forwarded client address and scheme count; set before serving.
    void set_trusted_proxies(std::vector<std::string> addresses) { trusted_proxies_ = std::move(addresses); }

private:
    // What the rules found out about a request, handed to the route.
    enum class KeyAccess { None, Read, Control };
    struct Caller {
        std::string password_hash;        // "" without a password
        KeyAccess key = KeyAccess::None;  // the request carried the API key, which may do this
        std::optional<SessionStore::Session> session;
        std::string client;  // the client's address: the peer's, or the one a trusted proxy forwarded
        bool https = false;  // a trusted proxy says the client reached it over TLS
    };
    using SlowWork = HttpDaemon::SlowWork;
    using Route = std::function<void(const httplib::Request&, httplib::Response&, const Caller&)>;
    using SlowRoute = std::function<SlowWork(const httplib::Request&, httplib::Response&, const Caller&)>;
    using Handler = std::function<SlowWork(const httplib::Request&, httplib::Response&)>;
    enum class Access { Open, Session };
    struct Entry {
        std::string method;
        std::string path;
        Handler handler;
    };

    void install();
    void Get(const std::string& path, Handler handler) {
        routes_.push_back({"GET", path, std::move(handler)});
    }
    void Post(const std::string& path, Handler handler) {
        routes_.push_back({"POST", path, std::move(handler)});
    }
    SlowWork route(const httplib::Request& req, httplib::Response& res) const;
    // Wraps a route with the checks every request passes; `access` says whether it needs a
    // session when a password is set.
    Handler guarded(Access access, Route route);
    // The same for a route that may hand back slow work.
    Handler guarded_slow(Access access, SlowRoute route);
    // What every answer gets last: a JSON body for an error without one, the security headers.
    static void finish(httplib::Response& res);

    void get_session(const httplib::Request& req, httplib::Response& res, const Caller& caller);
    SlowWork post_login(const httplib::Request& req, httplib::Response& res, const Caller& caller);
    // The slow part of a login, on the transport's worker.
    void check_password(const Caller& caller, const std::string& password, httplib::Response& res);
    void post_logout(const httplib::Request& req, httplib::Response& res, const Caller& caller);
    // A wrong password or key from `address`; logs the lockout it may start.
    void count_failure(const std::string& address);
    // A request with an Authorization header: checks the key and hands it to the route, or refuses.
    SlowWork with_api_key(const httplib::Request& req, httplib::Response& res, Caller caller,
                          const WebAccess& access, const SlowRoute& route);
    void get_status(httplib::Response& res);
    void get_log(const httplib::Request& req, httplib::Response& res);
    void get_history(const httplib::Request& req, httplib::Response& res);
    void command(httplib::Response& res, void (*VqWebController::*function)(void*));

    void log(const std::string& message) const;

    Context context_;
    std::atomic<int> port_{0};
    std::vector<std::string> trusted_proxies_;
    StoredAccess stored_access_;
    SessionStore sessions_;
    LoginLimiter limiter_;
    // Names this run in the log's answers: a new one tells the page that line ids start over.
    const std::string run_id_;
    std::vector<Entry> routes_;
};

}  // namespace vq::web
