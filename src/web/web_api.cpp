#include "web/web_api.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "net/api_key.h"
#include "platform/machine_name.h"
#include "web/log_route.h"
#include "web/page_assets.h"
#include "web/request_checks.h"
#include "web/web_server.h"

namespace vq::web {
namespace {

using Json = nlohmann::json;
using httplib::Request;
using httplib::Response;

void answer(Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void refuse(Response& res, int status, const std::string& message) {
    answer(res, status, {{"error", message}});
}

// Secure when the client reached a trusted reverse proxy over TLS.
std::string session_cookie(const std::string& id, bool secure) {
    return std::string(SESSION_COOKIE) + "=" + id + "; HttpOnly; SameSite=Strict; Path=/" +
           (secure ? "; Secure" : "");
}

// The text a controller function hands back during its call.
void keep_text(void* receiver, const char* text) {
    *static_cast<std::string*>(receiver) = text ? text : "";
}

const char* reason_of(int status) {
    switch (status) {
        case 400:
            return "请求格式错误";
        case 401:
            return "请先登录";
        case 403:
            return "禁止访问";
        case 404:
            return "未找到";
        case 405:
            return "不支持的请求方法";
        case 413:
            return "请求内容过大";
        case 414:
            return "请求地址过长";
        case 429:
            return "请求过于频繁";
        case 503:
            return "服务暂不可用";
        default:
            return status >= 500 ? "服务器内部错误" : "请求被拒绝";
    }
}

// Every answer carries these; set once, never twice.
void set_security_headers(Response& res) {
    const std::pair<const char*, const char*> headers[] = {
        {"Content-Security-Policy",
         "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cache-Control", "no-store"},
    };
    for (const auto& [name, value] : headers) {
        res.headers.erase(name);
        res.set_header(name, value);
    }
}

std::string lower_trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    text.erase(0, first == std::string::npos ? text.size() : first);
    text.erase(text.find_last_not_of(" \t") + 1);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// 64 lowercase hex digits, as random_token() makes them.
bool is_session_id(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Every vq_session cookie the request brings: another service on this host may have set one of
// its own under a longer path, which the browser then sends first.
std::vector<std::string> session_ids(const Request& req) {
    std::vector<std::string> ids;
    const auto range = req.headers.equal_range("Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        for (std::string& id : cookie_values(it->second, SESSION_COOKIE)) {
            // Only what could be one of our ids is looked up.
            if (ids.size() < MAX_SESSION_COOKIES && is_session_id(id)) {
                ids.push_back(std::move(id));
            }
        }
    }
    return ids;
}

}  // namespace

WebApi::WebApi(Context context)
    : context_(std::move(context)),
      stored_access_(context_.config_file),
      sessions_(context_.now),
      limiter_(context_.now),
      run_id_(random_token().substr(0, 16)) {
    install();
}

namespace {

// The machine's own name, read once (the lookup is a system call, and the name does not change
// while the web control end runs).
const std::string& own_machine_name() {
    static const std::string name = platform::machine_name();
    return name;
}

}  // namespace

void WebApi::log(const std::string& message) const {
    if (context_.controller != nullptr && context_.controller->log_message != nullptr) {
        context_.controller->log_message(context_.controller->context, message.c_str());
    }
}

WebApi::Handler WebApi::guarded(Access access, Route route) {
    return guarded_slow(access,
                        [route = std::move(route)](const Request& req, Response& res, const Caller& caller) {
                            route(req, res, caller);
                            return SlowWork();
                        });
}

WebApi::Handler WebApi::guarded_slow(Access access, SlowRoute route) {
    return [this, access, route = std::move(route)](const Request& req, Response& res) -> SlowWork {
        const auto stored = stored_access_.current();
        if (!stored) {
            refuse(res, 503, "无法读取配置文件");
            return {};
        }
        Caller caller{stored->password, KeyAccess::None, std::nullopt, req.remote_addr};
        const bool password_set = !caller.password_hash.empty();
        // A request a proxy forwarded comes from elsewhere, even when the proxy runs on this
        // machine: without a password, that would open the page to whoever reaches the proxy.
        const bool forwarded = req.has_header("Forwarded") || req.has_header("X-Forwarded-For");
        if (!password_set && forwarded) {
            refuse(res, 403, "未设置密码时不接受经代理转发的请求");
            return {};
        }
        // From a trusted proxy its forwarded client address is the caller's (for the login limits
        // and the lockout) and it vouches for the Host; from anyone else those headers mean nothing.
        const bool from_proxy = std::find(trusted_proxies_.begin(), trusted_proxies_.end(),
                                          req.remote_addr) != trusted_proxies_.end();
        if (from_proxy && req.has_header("X-Forwarded-For")) {
            const auto client = forwarded_client(req.get_header_value("X-Forwarded-For"));
            if (!client) {
                refuse(res, 400, "X-Forwarded-For 格式错误");
                return {};
            }
            caller.client = *client;
        }
        caller.https = from_proxy && lower_trimmed(req.get_header_value("X-Forwarded-Proto")) == "https";
        // Without a password nobody but this machine may act; the Host check also stops web pages
        // that point a name of their own at 127.0.0.1.
        if (!password_set && (!is_loopback_address(req.remote_addr) ||
                              !is_local_host_header(req.get_header_value("Host"), port_))) {
            refuse(res, 403, "未设置密码时仅允许本机访问");
            return {};
        }
        // With one, a page on another site could still point a name of its own at this machine
        // and guess passwords from its visitors' browsers: only names of this machine will do.
        if (password_set && !from_proxy &&
            !is_own_host_header(req.get_header_value("Host"), port_, req.local_addr, own_machine_name())) {
            refuse(res, 403, "请使用本机的地址或名称访问");
            return {};
        }
        const bool post = req.method == "POST";
        if (post && req.has_header("Origin") &&
            !origin_matches_host(req.get_header_value("Origin"), req.get_header_value("Host"),
                                 caller.https)) {
            refuse(res, 403, "请求来源不被允许");
            return {};
        }
        if (req.has_header("Authorization")) {
            return with_api_key(req, res, std::move(caller), *stored, route);
        }
        for (const std::string& id : session_ids(req)) {
            if ((caller.session = sessions_.find(id, caller.password_hash))) {
                break;
            }
        }
        if (access == Access::Session && password_set && !caller.session) {
            refuse(res, 401, "请先登录");
            return {};
        }
        if (post && req.path != "/api/login") {
            const std::string token = req.get_header_value("X-CSRF-Token");
            if (!caller.session || !equal_in_constant_time(caller.session->csrf_token, token)) {
                refuse(res, 403, "CSRF 校验失败，请刷新页面");
                return {};
            }
        }
        return route(req, res, caller);
    };
}

void WebApi::install() {
    const auto asset = [this](std::string_view body, const char* type) {
        return guarded(Access::Open, [body, type](const Request&, Response& res, const Caller&) {
            res.set_content(body.data(), body.size(), type);
        });
    };
    Get("/", asset(PAGE_HTML, "text/html; charset=utf-8"));
    Get("/app.css", asset(PAGE_CSS, "text/css; charset=utf-8"));
    Get("/app.js", asset(PAGE_JS, "text/javascript; charset=utf-8"));
    Get("/chart.js", asset(PAGE_CHART_JS, "text/javascript; charset=utf-8"));
    Get("/favicon.svg", asset(PAGE_FAVICON_SVG, "image/svg+xml"));
    Get("/manifest.webmanifest", asset(PAGE_MANIFEST, "application/manifest+json"));
    Get("/icon-180.png", asset(PAGE_ICON_180, "image/png"));
    Get("/icon-192.png", asset(PAGE_ICON_192, "image/png"));
    Get("/icon-512.png", asset(PAGE_ICON_512, "image/png"));

    Get("/api/session",
        guarded(Access::Open, [this](const Request& req, Response& res, const Caller& caller) {
            get_session(req, res, caller);
        }));
    Post("/api/login",
         guarded_slow(Access::Open, [this](const Request& req, Response& res, const Caller& caller) {
             return post_login(req, res, caller);
         }));
    Post("/api/logout",
         guarded(Access::Session, [this](const Request& req, Response& res, const Caller& caller) {
             post_logout(req, res, caller);
         }));
    Get("/api/status",
        guarded(Access::Session, [this](const Request&, Response& res, const Caller&) { get_status(res); }));
    Get("/api/log", guarded(Access::Session,
                            [this](const Request& req, Response& res, const Caller&) { get_log(req, res); }));
    Get("/api/history", guarded(Access::Session, [this](const Request& req, Response& res, const Caller&) {
            get_history(req, res);
        }));
    const std::pair<const char*, void (*VqWebController::*)(void*)> commands[] = {
        {"/api/server/start", &VqWebController::start_server},
        {"/api/server/stop", &VqWebController::stop_server},
        {"/api/server/restart", &VqWebController::restart_server},
        {"/api/backup", &VqWebController::back_up},
    };
    for (const auto& entry : commands) {
        // A plain variable, not a structured binding: clang before 16 cannot capture those.
        const auto function = entry.second;
        Post(entry.first,
             guarded(Access::Session, [this, function](const Request&, Response& res, const Caller&) {
                 command(res, function);
             }));
    }
}

WebApi::SlowWork WebApi::route(const Request& req, Response& res) const {
    for (const Entry& entry : routes_) {
        if (entry.path == req.path && entry.method == req.method) {
            return entry.handler(req, res);
        }
    }
    res.status = 404;
    return {};
}

namespace {

// Runs one step of answering; what it throws becomes a 500 and a line in the activity log.
template <typename Step, typename Log>
auto caught(Response& res, const Log& log, Step&& step) -> decltype(step()) {
    try {
        return step();
    } catch (const std::exception& e) {
        log(std::string("⚠️ Web 控制端请求处理失败: ") + e.what());
    } catch (...) {
        log("⚠️ Web 控制端请求处理失败");
    }
    res = Response();
    refuse(res, 500, "服务器内部错误");
    return {};
}

}  // namespace

void WebApi::finish(Response& res) {
    if (res.status == -1) {
        res.status = 200;
    }
    // Errors without a body of ours get a JSON one.
    if (res.status >= 400 && res.body.empty()) {
        refuse(res, res.status, reason_of(res.status));
    }
    set_security_headers(res);
}

WebApi::SlowWork WebApi::handle(const Request& req, Response& res) {
    const auto logger = [this](const std::string& message) { log(message); };
    SlowWork work;
    if (res.status == -1) {
        work = caught(res, logger, [&] { return route(req, res); });
    }
    if (!work) {
        finish(res);
        return {};
    }
    return [work = std::move(work), logger](Response& later, bool run) {
        caught(later, logger, [&] {
            work(later, run);
            return 0;
        });
        finish(later);
    };
}

void WebApi::get_session(const Request& req, Response& res, const Caller& caller) {
    const bool login_required = !caller.password_hash.empty();
    if (caller.key != KeyAccess::None) {
        answer(res, 200,
               {{"login_required", login_required},
                {"logged_in", true},
                {"csrf_token", nullptr},
                {"api_key", caller.key == KeyAccess::Control ? "control" : "read"}});
        return;
    }
    std::optional<SessionStore::Session> session = caller.session;
    if (!login_required && !session) {
        // Without a password the page still needs a session for its CSRF token. Only the page's
        // own requests get one: an image tag on another site must not make sessions (enough of
        // them would push the user's own out).
        if (!sent_by_page(req.get_header_value("X-Requested-With"), req.get_header_value("Sec-Fetch-Site"))) {
            refuse(res, 403, "请求来源不被允许");
            return;
        }
        session = sessions_.create(caller.password_hash);
        res.set_header("Set-Cookie", session_cookie(session->id, caller.https));
    }
    answer(res, 200,
           {{"login_required", login_required},
            {"logged_in", session.has_value()},
            {"csrf_token", session ? Json(session->csrf_token) : Json(nullptr)}});
}

namespace {

// The seconds until `address` may log in again, told as a 429; 0 when it is not locked out.
long long refuse_if_locked(LoginLimiter& limiter, const std::string& address, Response& res) {
    const long long seconds = limiter.locked_for(address);
    if (seconds > 0) {
        res.set_header("Retry-After", std::to_string(seconds));
        refuse(res, 429, "登录失败次数过多，请 " + std::to_string((seconds + 59) / 60) + " 分钟后再试");
    }
    return seconds;
}

}  // namespace

WebApi::SlowWork WebApi::post_login(const Request& req, Response& res, const Caller& caller) {
    if (refuse_if_locked(limiter_, caller.client, res) > 0) {
        return {};
    }
    if (!json_depth_within(req.body)) {
        refuse(res, 400, "JSON 嵌套过深");
        return {};
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("password") ||
        !body["password"].is_string()) {
        refuse(res, 400, "请求格式错误：需要 {\"password\": 文本}");
        return {};
    }
    // The check itself (Argon2id, slow on purpose) runs off the server's event threads.
    return [this, caller, password = body["password"].get<std::string>()](Response& later, bool run) {
        if (!run) {
            later.set_header("Retry-After", "1");
            refuse(later, 503, "登录请求过多，请稍后再试");
            return;
        }
        check_password(caller, password, later);
    };
}

void WebApi::check_password(const Caller& caller, const std::string& password, Response& res) {
    const std::string& address = caller.client;
    // Looked at again: the address may have been locked out while this check waited its turn.
    if (refuse_if_locked(limiter_, address, res) > 0) {
        return;
    }
    if (const long long wait = limiter_.admit_check(address); wait > 0) {
        res.set_header("Retry-After", std::to_string(wait));
        refuse(res, 429, "登录尝试过多，请稍后再试");
        return;
    }
    // The hash is read again now, so a new password applies at once.
    const auto access = stored_access_.reread();
    if (!access) {
        refuse(res, 503, "无法读取配置文件");
        return;
    }
    const std::string& stored = access->password;
    if (!stored.empty() && !password_matches(stored, password)) {
        count_failure(address);
        refuse(res, 401, "密码错误");
        return;
    }
    limiter_.record_success(address);
    const auto session = sessions_.create(stored);
    res.set_header("Set-Cookie", session_cookie(session.id, caller.https));
    answer(res, 200, {{"ok", true}, {"csrf_token", session.csrf_token}});
}

void WebApi::count_failure(const std::string& address) {
    if (limiter_.record_failure(address)) {
        log("⚠️ Web 控制端: " + address + " 连续 " + std::to_string(LOGIN_FAILURE_LIMIT) +
            " 次登录失败，已锁定 " + std::to_string(LOGIN_LOCKOUT.count()) + " 分钟");
    }
}

WebApi::SlowWork WebApi::with_api_key(const Request& req, Response& res, Caller caller,
                                      const WebAccess& access, const SlowRoute& route) {
    // Looked at before the key: a locked-out address learns nothing about its guesses.
    if (refuse_if_locked(limiter_, caller.client, res) > 0) {
        return {};
    }
    const auto key = bearer_token(req.get_header_value("Authorization"));
    if (!key || !net::api_key_matches(access.api_key_hash, *key)) {
        count_failure(caller.client);
        res.set_header("WWW-Authenticate", "Bearer");
        refuse(res, 401, "API 密钥无效");
        return {};
    }
    // A right key does not clear the address's failed guesses: a script polling with its key must
    // not give another client behind the same address endless tries at the password.
    if (req.path == "/api/login" || req.path == "/api/logout") {
        refuse(res, 400, "使用 API 密钥时无需登录");
        return {};
    }
    caller.key = access.api_key_controls ? KeyAccess::Control : KeyAccess::Read;
    if (req.method == "POST" && caller.key != KeyAccess::Control) {
        refuse(res, 403, "只读 API 密钥不能执行操作");
        return {};
    }
    return route(req, res, caller);
}

void WebApi::post_logout(const Request&, Response& res, const Caller& caller) {
    if (caller.session) {
        sessions_.remove(caller.session->id);
    }
    res.set_header("Set-Cookie", session_cookie("", caller.https) + "; Max-Age=0");
    answer(res, 200, {{"ok", true}});
}

void WebApi::get_status(Response& res) {
    const VqWebController* controller = context_.controller;
    if (controller == nullptr || controller->read_status == nullptr) {
        refuse(res, 503, "状态不可用");
        return;
    }
    std::string text;
    controller->read_status(controller->context, &keep_text, &text);
    if (text.empty()) {
        refuse(res, 503, "状态不可用");
        return;
    }
    res.set_content(text, "application/json; charset=utf-8");
}

void WebApi::get_log(const Request& req, Response& res) {
    const auto param = [&req](const char* name) {
        return req.has_param(name) ? std::optional<std::string>(req.get_param_value(name)) : std::nullopt;
    };
    const JsonAnswer answer =
        answer_log_request(context_.controller, param("after"), param("lines"), run_id_);
    res.status = answer.status;
    res.set_content(answer.body, "application/json; charset=utf-8");
}

void WebApi::command(Response& res, void (*VqWebController::*function)(void*)) {
    const VqWebController* controller = context_.controller;
    if (controller == nullptr || controller->*function == nullptr) {
        refuse(res, 503, "该操作不可用");
        return;
    }
    (controller->*function)(controller->context);
    answer(res, 202, {{"ok", true}});
}

void WebApi::get_history(const Request& req, Response& res) {
    const std::string range = req.has_param("range") ? req.get_param_value("range") : "24h";
    if (range != "24h" && range != "7d" && range != "30d") {
        refuse(res, 400, "range 须为 24h、7d 或 30d");
        return;
    }
    const VqWebController* controller = context_.controller;
    if (controller == nullptr || controller->read_history == nullptr) {
        refuse(res, 503, "历史记录不可用");
        return;
    }
    std::string text;
    controller->read_history(controller->context, range.c_str(), &keep_text, &text);
    if (text.empty()) {
        refuse(res, 503, "历史记录不可用");
        return;
    }
    res.set_content(text, "application/json; charset=utf-8");
}

}  // namespace vq::web
