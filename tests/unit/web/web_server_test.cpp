// The web control end over real HTTP on 127.0.0.1 (see web_server_fixture.h).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/password_hash.h"
#include "platform/machine_name.h"
#include "web/login_limiter.h"
#include "web_server_fixture.h"

namespace vq::web {
namespace {

TEST_F(WebServerTest, WithoutPasswordOnlyThisMachineMayActAndPostsNeedTheToken) {
    start("");
    auto session = get("/api/session", FROM_PAGE);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200);
    const Json body = Json::parse(session->body);
    EXPECT_EQ(body["login_required"], false);
    EXPECT_EQ(body["logged_in"], true);
    ASSERT_TRUE(body["csrf_token"].is_string());
    const std::string set_cookie = session->get_header_value("Set-Cookie");
    EXPECT_THAT(set_cookie, ::testing::HasSubstr("HttpOnly; SameSite=Strict; Path=/"));
    const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

    EXPECT_EQ(get("/api/status")->status, 200);
    EXPECT_EQ(post("/api/server/start", "{}")->status, 403) << "no token";
    EXPECT_EQ(post("/api/server/start", "{}", {{"Cookie", cookie}, {"X-CSRF-Token", "0"}})->status, 403);
    const httplib::Headers good{{"Cookie", cookie}, {"X-CSRF-Token", body["csrf_token"]}};
    auto started = post("/api/server/start", "{}", good);
    EXPECT_EQ(started->status, 202);
    EXPECT_EQ(Json::parse(started->body), (Json{{"ok", true}}));
    EXPECT_EQ(post("/api/backup", "{}", good)->status, 202);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"start_server", "back_up"}));

    // DNS rebinding: a page on another name that resolves to 127.0.0.1.
    auto rebound = get("/api/status", {{"Host", "evil.example:" + std::to_string(port)}});
    EXPECT_EQ(rebound->status, 403);
    EXPECT_TRUE(Json::parse(rebound->body).contains("error"));
    EXPECT_EQ(get("/", {{"Host", "evil.example"}})->status, 403);
    EXPECT_EQ(get("/", {{"Host", "localhost:" + std::to_string(port)}})->status, 200);
    // A cross-site request that names its own origin.
    EXPECT_EQ(
        post("/api/server/stop", "{}",
             {{"Cookie", cookie}, {"X-CSRF-Token", body["csrf_token"]}, {"Origin", "http://evil.example"}})
            ->status,
        403);
}

TEST_F(WebServerTest, EveryAnswerCarriesTheSecurityHeaders) {
    start("");
    for (const char* path : {"/", "/app.js", "/api/session", "/api/status", "/api/nothing-here"}) {
        auto answer = get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->get_header_value("Content-Security-Policy")
                      .find("default-src 'self'; frame-ancestors 'none'"),
                  0u)
            << path;
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        EXPECT_EQ(answer->get_header_value("Referrer-Policy"), "no-referrer") << path;
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store") << path;
    }
    auto page = get("/");
    EXPECT_THAT(page->body, ::testing::HasSubstr("<script src=\"/app.js\""));
    EXPECT_THAT(page->body, ::testing::Not(::testing::HasSubstr("http")))  // nothing from outside
        << "the page must work without internet";
}

TEST_F(WebServerTest, LoginLocksOutAfterFiveWrongPasswordsForTenMinutes) {
    start(net::hash_password("right horse"));
    EXPECT_EQ(get("/api/status")->status, 401);
    EXPECT_EQ(Json::parse(get("/api/session")->body),
              (Json{{"login_required", true}, {"logged_in", false}, {"csrf_token", nullptr}}));

    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(post("/api/login", R"({"password": "wrong"})")->status, 401) << i;
    }
    auto locked = post("/api/login", R"({"password": "right horse"})");
    EXPECT_EQ(locked->status, 429) << "even the right password while locked out";
    EXPECT_EQ(locked->get_header_value("Retry-After"), "600");
    EXPECT_THAT(recorded().back(), ::testing::HasSubstr("已锁定 10 分钟"));

    advance(10min);
    const Login session = login("right horse");
    auto status = get("/api/status", session.headers);
    ASSERT_EQ(status->status, 200);
    EXPECT_EQ(Json::parse(status->body)["server_running"], true);
    auto log = get("/api/log?lines=3", session.headers);
    EXPECT_EQ(Json::parse(log->body).size(), 3u);
    auto newer = get("/api/log?after=41", session.headers);
    ASSERT_EQ(newer->status, 200);
    EXPECT_EQ(Json::parse(newer->body)["lines"][0]["id"], 42);
}

// Wrong guesses from elsewhere use up their own budget of password checks, not the one of an
// address that logged in before.
TEST_F(WebServerTest, OthersWrongGuessesDoNotTurnAwayAnAddressThatLoggedInBefore) {
    start(net::hash_password("right horse"));
    ASSERT_EQ(login_from("127.0.0.2", "right horse"), "HTTP/1.1 200 OK");
    // With the first login, ten checks from this machine's addresses within the minute.
    for (int i = 1; i < static_cast<int>(LOGIN_CHECKS_PER_MINUTE); ++i) {
        const char* from = i <= LOGIN_FAILURE_LIMIT ? "127.0.0.3" : "127.0.0.4";
        ASSERT_EQ(login_from(from, "wrong"), "HTTP/1.1 401 Unauthorized") << from << " " << i;
    }
    EXPECT_EQ(login_from("127.0.0.5", "right horse"), "HTTP/1.1 429 Too Many Requests")
        << "this machine's budget is spent";
    EXPECT_EQ(login_from("127.0.0.2", "right horse"), "HTTP/1.1 200 OK");
}

// However many values of the session cookie other services planted before ours, ours is found.
TEST_F(WebServerTest, TheSessionIsFoundBehindAnyNumberOfPlantedCookies) {
    start(net::hash_password("pw"));
    const Login session = login("pw");
    for (const int planted : {1, 8, 9, 100}) {
        std::string cookies;
        for (int i = 0; i < planted; ++i) {
            cookies +=
                std::string(SESSION_COOKIE) + "=" + (i % 2 == 0 ? std::to_string(i) : random_token()) + "; ";
        }
        EXPECT_EQ(get("/api/status", {{"Cookie", cookies + session.cookie}})->status, 200) << planted;
        EXPECT_EQ(get("/api/status", {{"Cookie", cookies}})->status, 401) << planted;
    }
}

// The log's answers name the run: the same within one, another after the web end started again.
TEST_F(WebServerTest, LogAnswersNameTheRun) {
    const auto run_of = [this] {
        auto answer = get("/api/log?after=0&lines=5");
        EXPECT_EQ(answer->status, 200);
        return Json::parse(answer->body).value("run", "");
    };
    start("");
    const std::string first = run_of();
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(run_of(), first);
    server->stop();
    thread.join();
    start("");
    EXPECT_NE(run_of(), first);
}

// Without a password only this machine may use the page; a proxy on this machine would open it to
// whoever reaches the proxy, so forwarded requests are refused.
TEST_F(WebServerTest, ForwardedRequestsAreRefusedWithoutAPassword) {
    extra_config["web_trusted_proxies"] = "127.0.0.1";
    start("");
    for (const auto& [name, value] :
         {std::pair{"X-Forwarded-For", "203.0.113.5"}, std::pair{"Forwarded", "for=203.0.113.5"}}) {
        httplib::Headers headers = FROM_PAGE;
        headers.emplace(name, value);
        EXPECT_EQ(get("/api/session", headers)->status, 403) << name;
        EXPECT_EQ(get("/api/status", headers)->status, 403) << name;
    }
    EXPECT_EQ(get("/api/status")->status, 200);
}

// Behind a trusted reverse proxy: the forwarded client address counts for the lockout, the
// proxy's TLS makes the cookie Secure and its https Origin acceptable. From any other peer those
// headers count for nothing.
TEST_F(WebServerTest, BehindATrustedProxyTheForwardedClientAndSchemeCount) {
    extra_config["web_trusted_proxies"] = "10.9.9.9, 127.0.0.1";
    start(net::hash_password("pw"));
    const auto via_proxy = [this](const std::string& client, const std::string& password) {
        return post("/api/login", Json{{"password", password}}.dump(),
                    {{"Host", "vq.example.com"},
                     {"X-Forwarded-For", "198.51.100.1, " + client},
                     {"X-Forwarded-Proto", "https"},
                     {"Origin", "https://vq.example.com"}});
    };
    for (int i = 0; i < LOGIN_FAILURE_LIMIT; ++i) {
        ASSERT_EQ(via_proxy("203.0.113.5", "wrong")->status, 401) << i;
    }
    EXPECT_EQ(via_proxy("203.0.113.5", "pw")->status, 429) << "the forwarded client is locked out";
    EXPECT_THAT(recorded().back(), ::testing::HasSubstr("203.0.113.5"));
    auto other = via_proxy("203.0.113.6", "pw");
    ASSERT_EQ(other->status, 200) << "another client behind the same proxy is not";
    EXPECT_THAT(other->get_header_value("Set-Cookie"), ::testing::EndsWith("; Secure"));
    EXPECT_EQ(via_proxy("not-an-address", "pw")->status, 400);

    // The same headers from a peer that is not a trusted proxy.
    const std::string body = R"({"password": "pw"})";
    const auto untrusted = [&](const std::string& host) {
        return ask_raw("127.0.0.2", "POST /api/login HTTP/1.1\r\nHost: " + host +
                                        "\r\nX-Forwarded-For: 203.0.113.7\r\nX-Forwarded-Proto: https\r\n"
                                        "Origin: https://" +
                                        host + "\r\nContent-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body);
    };
    EXPECT_THAT(untrusted("vq.example.com"), ::testing::StartsWith("HTTP/1.1 403"));
    EXPECT_THAT(untrusted("127.0.0.1:" + std::to_string(port)), ::testing::StartsWith("HTTP/1.1 403"))
        << "an https Origin only on a trusted proxy's word";
    auto plain = post("/api/login", body);
    ASSERT_EQ(plain->status, 200);
    EXPECT_THAT(plain->get_header_value("Set-Cookie"), ::testing::Not(::testing::HasSubstr("Secure")));
}

// With a password the server listens on every interface; a page elsewhere that points a name of
// its own at this machine still gets nowhere, while this machine's names and addresses work.
TEST_F(WebServerTest, WithAPasswordOnlyNamesOfThisMachineAreServed) {
    start(net::hash_password("pw"));
    const std::string at_port = ":" + std::to_string(port);
    for (const std::string& host :
         {"evil.example" + at_port, std::string("evil.example"), "127.0.0.1.nip.io" + at_port}) {
        auto answer = post("/api/login", R"({"password": "pw"})", {{"Host", host}});
        ASSERT_TRUE(answer) << host;
        EXPECT_EQ(answer->status, 403) << host;
        EXPECT_EQ(get("/api/session", {{"Host", host}})->status, 403) << host;
    }
    EXPECT_THAT(recorded(), ::testing::Not(::testing::Contains(::testing::HasSubstr("已锁定"))));
    for (const std::string& host :
         {"127.0.0.1" + at_port, "localhost" + at_port, platform::machine_name() + at_port}) {
        EXPECT_EQ(get("/api/session", {{"Host", host}})->status, 200) << host;
    }
    // The address the client reached (here the loopback one) is this machine's too.
    EXPECT_THAT(ask_raw("127.0.0.2", "GET /api/session HTTP/1.1\r\nHost: 127.0.0.1" + at_port +
                                         "\r\nConnection: close\r\n\r\n"),
                ::testing::StartsWith("HTTP/1.1 200"));
}

// Without a password, only the page's own requests make sessions: an image tag on another site
// gets none (so a flood of them cannot push the user's session out).
TEST_F(WebServerTest, OnlyThePagesOwnRequestsMakeSessions) {
    start("");
    auto plain = get("/api/session");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 403);
    EXPECT_FALSE(plain->has_header("Set-Cookie"));
    EXPECT_TRUE(get("/api/session", {{"Sec-Fetch-Site", "same-origin"}})->has_header("Set-Cookie"));

    auto users = get("/api/session", FROM_PAGE);
    const std::string cookie =
        users->get_header_value("Set-Cookie").substr(0, users->get_header_value("Set-Cookie").find(';'));
    const std::string token = Json::parse(users->body)["csrf_token"];
    for (size_t i = 0; i < MAX_SESSIONS; ++i) {
        get("/api/session", {{"Sec-Fetch-Site", "cross-site"}});
    }
    EXPECT_EQ(post("/api/backup", "{}", {{"Cookie", cookie}, {"X-CSRF-Token", token}})->status, 202);
}

// Another service on this host may have set a vq_session cookie of its own with a longer path,
// which the browser sends first: the user's own session still counts.
TEST_F(WebServerTest, AnyValidSessionCookieAmongSeveralIsAccepted) {
    start(net::hash_password("pw"));
    const Login session = login("pw");
    const std::string planted = std::string(SESSION_COOKIE) + "=0123456789abcdef";
    for (const std::string& cookies : {planted + "; " + session.cookie, session.cookie + "; " + planted}) {
        EXPECT_EQ(get("/api/status", {{"Cookie", cookies}})->status, 200) << cookies;
    }
    EXPECT_EQ(get("/api/status", {{"Cookie", planted}})->status, 401);
}

TEST_F(WebServerTest, SessionsEndWhenIdleAnHourOnLogoutAndWhenThePasswordChanges) {
    start(net::hash_password("first"));
    Login session = login("first");
    advance(59min);
    EXPECT_EQ(get("/api/status", session.headers)->status, 200);
    advance(60min);
    EXPECT_EQ(get("/api/status", session.headers)->status, 401) << "an hour without use";

    session = login("first");
    EXPECT_EQ(post("/api/logout", "{}", {{"Cookie", session.cookie}})->status, 403)
        << "logout needs the token";
    EXPECT_EQ(post("/api/logout", "{}", session.headers)->status, 200);
    EXPECT_EQ(get("/api/status", session.headers)->status, 401);

    // The hash is read again: a new password applies at once and ends the old sessions.
    session = login("first");
    write_password(net::hash_password("second"));
    EXPECT_EQ(get("/api/status", session.headers)->status, 401);
    EXPECT_EQ(post("/api/login", R"({"password": "first"})")->status, 401);
    session = login("second");
    EXPECT_EQ(post("/api/server/restart", "{}", session.headers)->status, 202);

    // A cleared password means no login (the server still listens only on this machine).
    write_password("");
    EXPECT_EQ(get("/api/status")->status, 200);
    EXPECT_EQ(Json::parse(get("/api/session", FROM_PAGE)->body)["login_required"], false);
}

// File times may count whole seconds, and a new password's hash has the old one's length: a save
// in the same second as the last read must still be seen, while an old file is not read again.
TEST(StoredAccessTest, AFreshFileIsReadAgainEvenWithTheSameTimeAndSizeAnOldOneIsNot) {
    test::TempDir dir;
    const auto file = dir.path() / "server_config.json";
    const auto write = [&](const char* password, std::filesystem::file_time_type time) {
        std::ofstream(file) << Json{{"web_password", password}}.dump();
        std::filesystem::last_write_time(file, time);
    };
    StoredAccess stored(file);
    const auto password = [&stored](bool again) {
        const auto access = again ? stored.reread() : stored.current();
        return access ? access->password : "(unreadable)";
    };
    const auto now = std::filesystem::file_time_type::clock::now();
    write("aaaa", now);
    EXPECT_EQ(password(false), "aaaa");
    write("bbbb", now);
    EXPECT_EQ(password(false), "bbbb");

    const auto hour_ago = now - std::chrono::hours(1);
    write("cccc", hour_ago);
    EXPECT_EQ(password(false), "cccc");
    write("dddd", hour_ago);
    EXPECT_EQ(password(false), "cccc") << "an unchanged old file is not read on every request";
    EXPECT_EQ(password(true), "dddd");
}

TEST_F(WebServerTest, BadInputGetsAJsonError) {
    start(net::hash_password("pw"));
    const Login session = login("pw");
    const std::string deep = "{\"password\": " + std::string(65, '[') + std::string(65, ']') + "}";
    const struct {
        const char* what;
        httplib::Result answer;
        int status;
    } cases[] = {
        {"malformed JSON", post("/api/login", "{\"password\": "), 400},
        {"wrong type", post("/api/login", R"({"password": 123})"), 400},
        {"not an object", post("/api/login", R"(["pw"])"), 400},
        {"too deep", post("/api/login", deep), 400},
        {"huge body", post("/api/login", std::string(20 * 1024, ' ')), 413},
        {"unknown route", get("/api/unknown", session.headers), 404},
        {"lines not a number", get("/api/log?lines=abc", session.headers), 400},
        {"lines above 500", get("/api/log?lines=501", session.headers), 400},
        {"wrong method", get("/api/server/start", session.headers), 404},
        {"unknown history range", get("/api/history?range=1y", session.headers), 400},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.answer) << c.what;
        EXPECT_EQ(c.answer->status, c.status) << c.what;
        EXPECT_TRUE(Json::parse(c.answer->body, nullptr, false).contains("error"))
            << c.what << ": " << c.answer->body;
    }
    EXPECT_EQ(get("/api/log?lines=500", session.headers)->status, 200);
}

TEST_F(WebServerTest, HistoryFollowsTheSessionRulesAndPassesTheRange) {
    start(net::hash_password("pw"));
    EXPECT_EQ(get("/api/history?range=7d")->status, 401);
    const Login session = login("pw");
    for (const char* range : {"24h", "7d", "30d"}) {
        auto answer = get(std::string("/api/history?range=") + range, session.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(Json::parse(answer->body)["range"], range);
    }
    EXPECT_EQ(Json::parse(get("/api/history", session.headers)->body)["range"], "24h");
}

using RawConnection = test::LoopbackConnection;

// The answer to one whole request sent over a raw connection (from `from`, a loopback address
// standing for a client machine), and how long it took.
struct Timed {
    std::string answer;
    std::chrono::steady_clock::duration took;
};
Timed ask_from(int port, const char* from, const std::string& path) {
    const auto before = std::chrono::steady_clock::now();
    RawConnection connection(port, from);
    connection.send_text("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    std::string answer = connection.receive_all();
    return {std::move(answer), std::chrono::steady_clock::now() - before};
}

// Clients that send their requests a byte at a time hold no thread: another address is answered
// at once however many of them there are, and one address cannot open more than its share.
TEST_F(WebServerTest, SlowClientsFromOneAddressDoNotStopAnother) {
    HttpDaemon::Limits limits;
    limits.workers = 2;
    start("", limits);
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (unsigned i = 0; i < limits.connections_per_address; ++i) {
        slow.push_back(std::make_unique<RawConnection>(port, "127.0.0.1"));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send_text("GET /api/status HTTP/1.1\r\nHo");  // and then nothing for a while
    }
    const Timed other = ask_from(port, "127.0.0.2", "/api/status");
    EXPECT_THAT(other.answer, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_LT(other.took, 2s);

    // One more from the busy address is closed at once, unanswered; the other address is not.
    const Timed over = ask_from(port, "127.0.0.1", "/api/status");
    EXPECT_EQ(over.answer, "");
    EXPECT_LT(over.took, 2s);
    EXPECT_THAT(ask_from(port, "127.0.0.2", "/api/status").answer, ::testing::StartsWith("HTTP/1.1 200"));

    // A slow one that completes its request is answered like any other.
    slow.front()->send_text("st: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(slow.front()->receive_all(), ::testing::StartsWith("HTTP/1.1 200"));
}

// The server as a whole holds a bounded number of connections: at the bound, a new client is
// served and the connection that has been silent longest is closed for it; a silent connection is
// closed after the idle time anyway.
TEST_F(WebServerTest, ConnectionsAreBoundedInTotalAndSilentOnesAreClosed) {
    HttpDaemon::Limits limits;
    limits.workers = 1;
    limits.connections = 3;
    limits.idle_timeout_seconds = 1;
    start("", limits);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        idle.push_back(std::make_unique<RawConnection>(port, from));
        ASSERT_TRUE(idle.back()->connected());
        advance(1s);  // so that they are ordered by age
    }
    const Timed over = ask_from(port, "127.0.0.4", "/api/status");
    EXPECT_THAT(over.answer, ::testing::StartsWith("HTTP/1.1 200"));
    EXPECT_LT(over.took, 2s);

    for (const auto& connection : idle) {
        const auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(connection->receive_all(), "") << "closed without an answer";
        EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    }
}

TEST_F(WebServerTest, RequestThatBringsTooMuchIsCutOffAtOnce) {
    start("");
    RawConnection flood(port);
    ASSERT_TRUE(flood.connected());
    std::string headers = "GET /api/session HTTP/1.1\r\nHost: localhost\r\n";
    while (headers.size() < 60 * 1024) {
        headers += "X-Filler: " + std::string(100, 'a') + "\r\n";
    }
    const auto before = std::chrono::steady_clock::now();
    flood.send_text(headers);  // never ends its headers
    const std::string answer = flood.receive_all();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s) << "cut off by size, not by a time-out";
    EXPECT_THAT(answer, ::testing::Not(::testing::HasSubstr("200 OK")));
    EXPECT_EQ(get("/api/status")->status, 200) << "others are still served";
}

TEST_F(WebServerTest, StopEndsTheRunPromptlyEvenWithAnIdleConnectionOpen) {
    start("");
    RawConnection idle(port);  // sends nothing: a worker waits in its read
    ASSERT_TRUE(idle.connected());
    EXPECT_EQ(get("/api/status")->status, 200);

    const auto before = std::chrono::steady_clock::now();
    server->stop();
    thread.join();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(result, 0);
    EXPECT_LT(took, 1s);
    server.reset();
}

// Turning the web control end off (or changing its password) while clients talk to it: round
// after round, three clients talk over kept-alive connections and the server stops under them. The
// stop must neither crash the program nor hang, and leave the port free at once.
TEST_F(WebServerTest, StoppingUnderTrafficRoundAfterRound) {
#ifdef _WIN32
    // Under wine each round costs several times what it costs on Linux: fewer rounds, the same checks.
    constexpr int ROUNDS = 150;
#else
    constexpr int ROUNDS = 1500;
#endif
    const auto began = std::chrono::steady_clock::now();
    for (int round = 0; round < ROUNDS; ++round) {
        start("");
        std::atomic<bool> done{false};
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int i = 0; i < 3; ++i) {
            clients.emplace_back([&, i] {
                httplib::Client c(i == 0 ? "127.0.0.1" : "localhost", port);
                c.set_keep_alive(true);
                c.set_connection_timeout(2s);
                c.set_read_timeout(2s);
                while (!done) {
                    if (auto answer = c.Get(i == 2 ? "/api/session" : "/api/status", FROM_PAGE)) {
                        ++answered;
                    } else {
                        std::this_thread::yield();
                    }
                }
            });
        }
        for (int spin = 0; spin < 2000 && answered < 1; ++spin) {
            std::this_thread::sleep_for(1ms);
        }
        server->stop();
        thread.join();
        ASSERT_EQ(result, 0) << "round " << round;
        // The port is free again at once: a new server may listen on it.
        HttpDaemon again({}, [](const httplib::Request&, httplib::Response& res) {
            res.status = 204;
            return HttpDaemon::SlowWork();
        });
        EXPECT_EQ(again.start("127.0.0.1", port), port) << "round " << round;
        again.stop();
        done = true;
        for (auto& client : clients) {
            client.join();
        }
        server.reset();
    }
    std::printf("%d rounds in %lld ms\n", ROUNDS,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()));
}

TEST_F(WebServerTest, PortThatCannotBeBoundIsReportedAndRunReturnsNonZero) {
    start("");
    WebServer second({port, config_file, &controller});
    EXPECT_EQ(second.run(), 1);
    EXPECT_THAT(recorded().back(), ::testing::StartsWith("⚠️ Web 控制端启动失败: "));
}

}  // namespace
}  // namespace vq::web
