/*
 * Runs the web server on a thread of its own and talks to it as a client would, so that tests see
 * real status lines, headers and cookies. A test may fill extra_config, then calls start, which
 * writes the configuration, launches the server and learns its port; the request helpers work only
 * after that. The server's threads reach back into the fixture through the controller and the
 * clock, so the call list and the time are shared under one mutex. TearDown stops whatever server
 * is still held.
 */
#pragma once
// The web end's server over real HTTP on 127.0.0.1, for the tests: the module's server with a
// recording controller, a real configuration file in a temp folder and a steady clock the test
// moves.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/os_support.h"
#include "support/test_support.h"
#include "web/web_server.h"

namespace vq::web {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// What the page sends with every request of its own.
const httplib::Headers FROM_PAGE{{"X-Requested-With", "XMLHttpRequest"}};

class WebServerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path config_file = dir / "server_config.json";
    std::mutex mutex;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::vector<std::string> calls;  // commands and log lines the module sent, in order
    // The callbacks are plain function pointers, so the lambdas capture nothing and get the
    // fixture back through the self pointer given as the second value.
    VqWebController controller{
        VQ_WEB_CONTROLLER_VERSION,
        this,
        [](void* self, const char* message) { static_cast<WebServerTest*>(self)->record(message); },
        [](void* self) { static_cast<WebServerTest*>(self)->record("start_server"); },
        [](void* self) { static_cast<WebServerTest*>(self)->record("stop_server"); },
        [](void* self) { static_cast<WebServerTest*>(self)->record("restart_server"); },
        [](void* self) { static_cast<WebServerTest*>(self)->record("back_up"); },
        [](void*, VqReceiveText receive, void* receiver) {
            receive(receiver, R"({"server_running":true,"player_count":1,"server_state":{}})");
        },
        [](void*, int lines, VqReceiveText receive, void* receiver) {
            Json log = Json::array();
            for (int i = 0; i < lines; ++i) {
                log.push_back("[08:00:00] line " + std::to_string(i));
            }
            // The text belongs to a temporary string that dies at the end of this statement, so
            // the pointer is good only during the call to receive.
            receive(receiver, log.dump().c_str());
        },
        [](void*, const char* range, VqReceiveText receive, void* receiver) {
            receive(
                receiver,
                Json{{"range", range}, {"points", Json::array()}, {"events", Json::array()}}.dump().c_str());
        },
        [](void*, long long after, int, VqReceiveText receive, void* receiver) {
            // The one line returned always follows the position asked for: after=41 gives id 42
            // and last_id 42.
            const Json line{{"id", after + 1}, {"text", "[08:00:00] new"}};
            receive(receiver, Json{{"lines", {line}}, {"last_id", after + 1}, {"missed", 0}}.dump().c_str());
        }};
    std::unique_ptr<WebServer> server;
    std::thread thread;
    std::atomic<int> result{-1};
    int port = 0;

    void record(const std::string& what) {
        std::lock_guard lock(mutex);
        calls.push_back(what);
    }
    // Returns a copy, so a test can inspect it while the server's threads go on recording.
    std::vector<std::string> recorded() {
        std::lock_guard lock(mutex);
        return calls;
    }
    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(mutex);
        now += by;
    }

    Json extra_config = Json::object();  // more settings for the file
    void write_password(const std::string& stored) {
        Json config{{"web_port", 8899}, {"web_password", stored}};
        // Merged last, so a key in extra_config replaces the default of the same name.
        config.update(extra_config);
        // The temporary stream closes at the end of the statement, so the whole file is on disk
        // when this returns, also when a test rewrites it under a running server.
        std::ofstream(config_file) << config.dump(4);
    }

    // To start a second time in one test, stop the server and join the thread first: assigning to
    // a thread that is still joinable terminates the program.
    void start(const std::string& stored_password, HttpDaemon::Limits limits = {}) {
        write_password(stored_password);
        // Port 0 lets the system pick a free one; the 8899 in the file is not what the tests
        // connect to.
        WebServerOptions options{0, config_file, &controller,
                                 [this] {
                                     std::lock_guard lock(mutex);
                                     return now;
                                 },
                                 limits};
        server = std::make_unique<WebServer>(std::move(options));
        thread = std::thread([this] { result = server->run(); });
        port = server->wait_until_listening(10s);
        ASSERT_GT(port, 0);
    }

    // A test that has joined the thread itself must reset server or call start again, since
    // joining twice throws.
    void TearDown() override {
        if (server) {
            server->stop();
            thread.join();
            EXPECT_EQ(result, 0);
        }
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30s);
        return c;
    }
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {}) {
        return client().Get(path.c_str(), headers);
    }
    httplib::Result post(const std::string& path, const std::string& body,
                         const httplib::Headers& headers = {}) {
        return client().Post(path.c_str(), headers, body, "application/json");
    }

    // The whole answer to `request`, sent over a raw connection from `from`.
    std::string ask_raw(const char* from, const std::string& request) {
        test::LoopbackConnection connection(port, from);
        connection.send_text(request);
        return connection.receive_all();
    }

    // The status line of a login with `password` sent from the loopback address `from`.
    std::string login_from(const char* from, const std::string& password) {
        // Built first because the header needs its length in bytes: {"password":"wrong"} gives
        // Content-Length 20.
        const std::string body = Json{{"password", password}}.dump();
        const std::string answer = ask_raw(
            from, "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        // An empty answer, from a connection closed without a reply, gives an empty string here.
        return answer.substr(0, answer.find('\r'));
    }

    struct Login {
        httplib::Headers headers;  // the session cookie and the CSRF token
        std::string cookie;
    };
    // Logs in with the password; fails the test when that is refused.
    Login login(const std::string& password) {
        auto answer = post("/api/login", Json{{"password", password}}.dump());
        EXPECT_TRUE(answer);
        // The expectation above does not end the function, so a missing answer must be caught
        // before it is read.
        if (!answer || answer->status != 200) {
            ADD_FAILURE() << "login refused";
            return {};
        }
        const std::string set_cookie = answer->get_header_value("Set-Cookie");
        // Keeps only the name=value pair before the first semicolon; attributes such as HttpOnly
        // are not sent back.
        const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
        const std::string token = Json::parse(answer->body)["csrf_token"];
        return {{{"Cookie", cookie}, {"X-CSRF-Token", token}}, cookie};
    }
};

}  // namespace vq::web
