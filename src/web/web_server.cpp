#include "web/web_server.h"

#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "net/password_hash.h"
#include "web/request_checks.h"
#include "web/web_api.h"

namespace vq::web {
namespace {

constexpr std::streamsize MAX_CONFIG_BYTES = 1024 * 1024;

}  // namespace

namespace {

// The configuration file as JSON; nothing when it cannot be read or holds no object.
std::optional<nlohmann::json> read_config(const std::filesystem::path& config_file) {
    std::ifstream in(config_file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(MAX_CONFIG_BYTES) + 1, '\0');
    in.read(text.data(), MAX_CONFIG_BYTES + 1);
    if (in.bad() || in.gcount() > MAX_CONFIG_BYTES) {
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    auto config = nlohmann::json::parse(text, nullptr, false);
    if (config.is_discarded() || !config.is_object()) {
        return std::nullopt;
    }
    return config;
}

}  // namespace

std::vector<std::string> read_trusted_proxies(const std::filesystem::path& config_file) {
    const auto config = read_config(config_file);
    if (!config) {
        return {};
    }
    const auto it = config->find(std::string(key(Setting::WebTrustedProxies)));
    return it != config->end() && it->is_string() ? parse_trusted_proxies(it->get<std::string>())
                                                  : std::vector<std::string>();
}

std::optional<WebAccess> read_web_access(const std::filesystem::path& config_file) {
    const auto read = read_config(config_file);
    if (!read) {
        return std::nullopt;
    }
    const nlohmann::json& config = *read;
    const auto text = [&config](Setting setting) -> const nlohmann::json* {
        const auto it = config.find(std::string(key(setting)));
        return it == config.end() ? nullptr : &*it;
    };
    WebAccess access;
    // Not get_setting(): a password of another kind must lock the page, not open it.
    if (const nlohmann::json* password = text(Setting::WebPassword); password && !password->is_null()) {
        if (!password->is_string()) {
            return std::nullopt;
        }
        access.password = password->get<std::string>();
    }
    // A key hash of another kind opens nothing: no key matches it.
    if (const nlohmann::json* hash = text(Setting::WebApiKey); hash && hash->is_string()) {
        access.api_key_hash = hash->get<std::string>();
    }
    const nlohmann::json* what = text(Setting::WebApiKeyAccess);
    access.api_key_controls = what && what->is_string() && what->get<std::string>() == "control";
    return access;
}

std::optional<std::string> read_web_password(const std::filesystem::path& config_file) {
    auto access = read_web_access(config_file);
    return access ? std::optional<std::string>(std::move(access->password)) : std::nullopt;
}

namespace {

constexpr std::chrono::seconds UNCHANGED_FILE_AGE{2};

}  // namespace

std::optional<WebAccess> StoredAccess::current() {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(config_file_, error);
    const auto size = error ? 0 : std::filesystem::file_size(config_file_, error);
    std::lock_guard lock(mutex_);
    if (!error && read_time_ && *read_time_ == time && read_size_ == size) {
        return value_;
    }
    read_time_.reset();
    const auto read_at = std::filesystem::file_time_type::clock::now();
    value_ = read_web_access(config_file_);
    // A file time may count whole seconds only (so on Windows), and a new password's hash has the
    // old one's length: a save within the same second as this read would look unchanged. The read
    // is kept only for a file that was already older than that when it was read.
    if (!error && value_ && read_at - time >= UNCHANGED_FILE_AGE) {
        read_time_ = time;
        read_size_ = size;
    }
    return value_;
}

std::optional<WebAccess> StoredAccess::reread() {
    {
        std::lock_guard lock(mutex_);
        read_time_.reset();
    }
    return current();
}

bool equal_in_constant_time(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool password_matches(const std::string& stored, const std::string& password) {
    if (stored.empty()) {
        return false;
    }
    if (net::is_password_hash(stored)) {
        return net::verify_password(stored, password);
    }
    return equal_in_constant_time(stored, password);
}

WebServer::WebServer(WebServerOptions options)
    : options_(std::move(options)),
      api_(
          std::make_unique<WebApi>(WebApi::Context{options_.config_file, options_.controller, options_.now})),
      daemon_(
          options_.limits,
          [api = api_.get()](const httplib::Request& req, httplib::Response& res) {
              return api->handle(req, res);
          },
          options_.now) {}

WebServer::~WebServer() {
    daemon_.stop();
}

void WebServer::log(const std::string& message) const {
    const VqWebController* controller = options_.controller;
    if (controller != nullptr && controller->log_message != nullptr) {
        controller->log_message(controller->context, message.c_str());
    }
}

int WebServer::run() {
    int result = 0;
    try {
        // Without a password only this machine may connect; an unreadable configuration counts
        // as "no password" here (the requests themselves are refused until it can be read).
        const auto stored = read_web_password(options_.config_file);
        const std::string host = stored && !stored->empty() ? "0.0.0.0" : "127.0.0.1";
        std::unique_lock lock(mutex_);
        if (!stop_requested_) {
            // The Host checks must know the port before the first request can arrive: the library
            // serves as soon as it has started.
            api_->set_port(options_.port);
            api_->set_trusted_proxies(read_trusted_proxies(options_.config_file));
            const int port =
                options_.port < 0 || options_.port > 65535 ? 0 : daemon_.start(host, options_.port);
            if (port <= 0) {
                lock.unlock();
                log("⚠️ Web 控制端启动失败: 无法监听端口 " + std::to_string(options_.port) +
                    "（端口无效或已被占用）");
                result = 1;
            } else {
                api_->set_port(port);
                listening_port_ = port;
                changed_.notify_all();
                // The library serves on its own threads; this one waits for the stop (which takes
                // the server down itself; this is only for a server that ended otherwise).
                changed_.wait(lock, [this] { return stop_requested_; });
                lock.unlock();
                daemon_.stop();
            }
        }
    } catch (const std::exception& e) {
        log(std::string("⚠️ Web 控制端启动失败: ") + e.what());
        result = 1;
    } catch (...) {
        log("⚠️ Web 控制端启动失败: 未知错误");
        result = 1;
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    return result;
}

void WebServer::stop() {
    {
        // The server is down and the port free when this returns (a new run may begin on it at
        // once). Under the lock, so that run() is not starting the server meanwhile.
        std::lock_guard lock(mutex_);
        if (listening_port_ != 0 && !stop_requested_) {
            daemon_.stop();
        }
        stop_requested_ = true;
    }
    changed_.notify_all();
}

int WebServer::wait_until_listening(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [this] { return listening_port_ != 0 || finished_; });
    return listening_port_;
}

}  // namespace vq::web
