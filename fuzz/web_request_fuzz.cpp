// Requests to the web control end: any bytes after a first byte that chooses the setting (bit 0: a
// password is set; bit 1: the requests come from another machine; bit 2: the client holds a
// session, whose id and CSRF token replace "@SID@" and "@CSRF@"). "@NEXT@" separates requests, a
// minute apart; "@LATER@" separates two hours apart (sessions and lockouts end). Each request goes
// through cpp-httplib's parser (standing in for the server's own), the routes and every rule,
// without a socket. Whatever comes in:
// every answer carries the security headers, and no command reaches the program unless the rules
// let it (a session and its CSRF token, which only the harness's own login can bring).

#include <httplib.h>

#include <fstream>

#include "fuzz_support.h"
#include "web/web_api.h"

namespace {

constexpr int PORT = 8899;

// A finished request as bytes, the answer collected as bytes.
class MemoryStream final : public httplib::Stream {
public:
    MemoryStream(std::string request, std::string remote)
        : request_(std::move(request)), remote_(std::move(remote)) {}

    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t count = std::min(size, request_.size() - read_);
        std::memcpy(ptr, request_.data() + read_, count);
        read_ += count;
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* ptr, size_t size) override {
        answer.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_;
        port = 50000;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = PORT;
    }
    socket_t socket() const override { return INVALID_SOCKET; }

    std::string answer;

private:
    std::string request_;
    size_t read_ = 0;
    std::string remote_;
};

class RequestServer final : public httplib::Server {
public:
    std::string handle(std::string request, const std::string& remote) {
        MemoryStream stream(std::move(request), remote);
        bool closed = false;
        process_request(stream, true, closed, nullptr);
        return stream.answer;
    }
};

struct Commands {
    int calls = 0;
};

VqWebController make_controller(Commands& commands) {
    VqWebController controller{};
    controller.version = VQ_WEB_CONTROLLER_VERSION;
    controller.context = &commands;
    controller.log_message = [](void*, const char*) {};
    const auto count = [](void* context) { ++static_cast<Commands*>(context)->calls; };
    controller.start_server = count;
    controller.stop_server = count;
    controller.restart_server = count;
    controller.back_up = count;
    controller.read_status = [](void*, VqReceiveText receive, void* receiver) {
        receive(receiver, R"({"server_running":false,"player_count":0,"server_state":{}})");
    };
    controller.read_log = [](void*, int, VqReceiveText receive, void* receiver) {
        receive(receiver, R"(["[03:00:00] 服务器已启动"])");
    };
    controller.read_log_after = [](void*, long long, int, VqReceiveText receive, void* receiver) {
        receive(receiver, R"({"lines":[{"id":1,"text":"[03:00:00] 服务器已启动"}],"last_id":1,"missed":0})");
    };
    return controller;
}

std::string between(const std::string& text, const std::string& before, char end) {
    const size_t start = text.find(before);
    if (start == std::string::npos) {
        return {};
    }
    const size_t from = start + before.size();
    return text.substr(from, text.find(end, from) - from);
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool password_set = data[0] & 1;
    const std::string remote = data[0] & 2 ? "192.168.1.20" : "127.0.0.1";
    const bool with_session = data[0] & 4;
    std::string request(vq::fuzz::as_text(data + 1, size - 1));

    const auto config = vq::fuzz::scratch_folder() / (password_set ? "with_password.json" : "open.json");
    if (!std::filesystem::exists(config)) {
        // An old version's password in the clear: checked without the deliberately slow hash.
        std::ofstream(config) << (password_set ? R"({"web_password": "hunter2"})"
                                               : R"({"web_password": ""})");
    }
    Commands commands;
    const VqWebController controller = make_controller(commands);
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1000));
    const auto now = [clock] { return *clock; };
    vq::web::WebApi api({config, &controller, now});
    api.set_port(PORT);
    RequestServer server;
    server.set_payload_max_length(vq::web::MAX_BODY_BYTES);
    // Every parsed request goes to the routes; the parser's own refusals get the routes' dressing.
    server.set_pre_routing_handler([&api](const httplib::Request& req, httplib::Response& res) {
        api.handle(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([&api](const httplib::Request& req, httplib::Response& res) {
            api.handle(req, res);
            return httplib::Server::HandlerResponse::Handled;
        }));

    bool may_command = false;
    if (with_session) {
        const std::string login =
            password_set
                ? "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:8899\r\nContent-Type: application/json\r\n"
                  "Content-Length: 23\r\n\r\n{\"password\": \"hunter2\"}"
                : "GET /api/session HTTP/1.1\r\nHost: 127.0.0.1:8899\r\nX-Requested-With: "
                  "XMLHttpRequest\r\n\r\n";
        const std::string answer = server.handle(login, remote);
        const std::string id = between(answer, "vq_session=", ';');
        const std::string csrf = between(answer, "\"csrf_token\":\"", '"');
        replace_all(request, "@SID@", id);
        replace_all(request, "@CSRF@", csrf);
        may_command = !id.empty();
    }

    for (std::string_view rest = request; !rest.empty();) {
        const size_t next = std::min(rest.find("@NEXT@"), rest.find("@LATER@"));
        const std::string one(rest.substr(0, next));
        const int calls_before = commands.calls;
        const std::string answer = server.handle(one, remote);
        FUZZ_CHECK(commands.calls == calls_before || may_command, one + "\n---\n" + answer);
        if (!answer.empty()) {
            FUZZ_CHECK(answer.rfind("HTTP/1.1 ", 0) == 0, answer);
            FUZZ_CHECK(answer.find("\r\nX-Frame-Options: DENY\r\n") != std::string::npos, answer);
            FUZZ_CHECK(answer.find("\r\nContent-Security-Policy: ") != std::string::npos, answer);
        }
        if (next == std::string_view::npos) {
            break;
        }
        const bool later = rest.substr(next).rfind("@LATER@", 0) == 0;
        *clock += later ? std::chrono::minutes(120) : std::chrono::minutes(1);
        may_command = may_command && !later;  // the session has ended
        rest.remove_prefix(next + (later ? 7 : 6));
    }
    return 0;
}
