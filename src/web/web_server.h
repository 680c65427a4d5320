#pragma once
// The web control end: one page and a small JSON API over HTTP, on top of the program's
// controller (status, activity log, start/stop/restart, backup).
// Login: the password is checked against the Argon2id hash in server_config.json's
// web_password, read again at every login (and on every request, so a changed or cleared
// password applies at once and ends the sessions made under the old one). Without a password
// it listens on 127.0.0.1 only and answers only requests addressed to this machine; with one it
// listens on every interface, so a phone on the same network can use it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/web_module_api.h"
#include "web/http_daemon.h"
#include "web/session_store.h"

namespace vq::web {

inline constexpr char SESSION_COOKIE[] = "vq_session";

// What the configuration file says about who may use the web control end.
struct WebAccess {
    std::string password;           // web_password: its hash; "" when none is set
    std::string api_key_hash;       // web_api_key: "" when no key was made (or it is not a text)
    bool api_key_controls = false;  // web_api_key_access is "control" (else the key only reads)
};

// The configuration file's WebAccess; nothing when the file cannot be read, does not hold a
// configuration or its web_password is not a text (the caller then refuses, it does not guess).
std::optional<WebAccess> read_web_access(const std::filesystem::path& config_file);
// Its web_password alone.
std::optional<std::string> read_web_password(const std::filesystem::path& config_file);

// web_trusted_proxies of the configuration file, as addresses; none when unset, unreadable or
// not a list of addresses. Read when the web control end starts.
std::vector<std::string> read_trusted_proxies(const std::filesystem::path& config_file);

// The WebAccess as the requests see it. The file is read again whenever its size or time of last
// change differs from the last read, while it is less than 2 s old (file times may count whole
// seconds), and always on reread() (every login): so a changed password or a revoked key
// applies at once, while the file is not held open on every request (on Windows an open reader
// would make the program's own save, which renames a new file over it, fail).
class StoredAccess {
public:
    explicit StoredAccess(std::filesystem::path config_file) : config_file_(std::move(config_file)) {}
    std::optional<WebAccess> current();
    std::optional<WebAccess> reread();

private:
    std::filesystem::path config_file_;
    std::mutex mutex_;
    std::optional<std::filesystem::file_time_type> read_time_;
    std::uintmax_t read_size_ = 0;
    std::optional<WebAccess> value_;
};

// The password against what web_password holds: an Argon2id hash, or (written by an old
// version, until the program next saves) the password itself. Constant time either way.
bool password_matches(const std::string& stored, const std::string& password);
// Comparison whose time does not depend on where two texts differ.
bool equal_in_constant_time(const std::string& a, const std::string& b);

struct WebServerOptions {
    int port = 8899;  // 0: any free port (tests)
    std::filesystem::path config_file;
    const VqWebController* controller = nullptr;
    SteadyNow now = [] { return std::chrono::steady_clock::now(); };
    HttpDaemon::Limits limits{};
};

class WebApi;

class WebServer {
public:
    explicit WebServer(WebServerOptions options);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and serves until stop(). Returns 0 after a stop; non-zero when it cannot serve,
    // after logging "⚠️ Web 控制端启动失败: {e}" through the controller. Never throws.
    int run();
    // Any thread but the server's own, any time (also before run has bound): takes the server down
    // (a login check in progress is let finish, at most a moment) and makes run return promptly.
    void stop();
    // The port listened on, once run has bound it; 0 when `limit` passes first or run failed.
    int wait_until_listening(std::chrono::milliseconds limit);

private:
    void log(const std::string& message) const;

    WebServerOptions options_;
    std::unique_ptr<WebApi> api_;
    HttpDaemon daemon_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int listening_port_ = 0;
    bool stop_requested_ = false;
    bool finished_ = false;
};

}  // namespace vq::web
