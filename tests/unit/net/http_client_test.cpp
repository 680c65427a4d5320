#include "net/http_client.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "state_api/state_api_server.h"
#include "support/local_http_server.h"

namespace vq::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A local HTTP server whose handlers can wait until the test releases them.
class LocalServer {
public:
    LocalServer() { http_.start(); }
    ~LocalServer() {
        release();
        http_.stop();
    }
    httplib::Server& operator*() { return http_.server(); }
    std::string url(const std::string& path) const { return http_.url(path); }
    // Lets handlers that wait for release() finish.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        released_cv_.notify_all();
    }
    void wait_for_release() {
        std::unique_lock lock(mutex_);
        released_cv_.wait_for(lock, 10s, [this] { return released_; });
    }

private:
    test::LocalHttpServer http_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
};

std::string api_url(int port) {
    return "https://127.0.0.1:" + std::to_string(port) + "/api/v1";
}
const std::string QUERY = R"({"function": "QueryServerState", "data": {}})";

TEST(HttpClientTest, PostsJsonWithHeadersOverTlsWithoutVerificationWhenAsked) {
    tools::StateApiServer api(0, "token-1");
    api.set_state({{"numConnectedPlayers", 1}});
    api.start();

    PostOptions options;
    options.verify_tls = false;
    options.headers = {{"Authorization", "Bearer token-1"}};
    const auto response = HttpClient().post_json(api_url(api.port()), QUERY, options);

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"data":{"serverGameState":{"numConnectedPlayers":1}}})");
    EXPECT_EQ(api.last_body(), QUERY);
    EXPECT_EQ(api.last_authorization(), "Bearer token-1");

    options.headers.clear();
    EXPECT_EQ(HttpClient().post_json(api_url(api.port()), QUERY, options).status, 401);
}

TEST(HttpClientTest, AnAnswerBeyondItsLimitIsNoAnswer) {
    tools::StateApiServer api;
    api.start();
    PostOptions options;
    options.verify_tls = false;
    options.max_body_bytes = 1000;
    api.set_raw_answer(200, std::string(1000, 'a'));
    EXPECT_EQ(HttpClient().post_json(api_url(api.port()), QUERY, options).body.size(), 1000u);
    api.set_raw_answer(200, std::string(5 * 1024 * 1024, 'a'));
    try {
        HttpClient().post_json(api_url(api.port()), QUERY, options);
        FAIL() << "expected the transfer to stop";
    } catch (const HttpError& e) {
        EXPECT_NE(std::string(e.what()).find("1000"), std::string::npos) << e.what();
    }
}

TEST(HttpClientTest, VerifiesCertificatesByDefault) {
    tools::StateApiServer api;
    api.start();
    EXPECT_THROW(HttpClient().post_json(api_url(api.port()), QUERY), HttpError);
    EXPECT_EQ(api.request_count(), 0);
}

TEST(HttpClientTest, PostFailsWithinItsTimeoutWhenTheServerDoesNotAnswer) {
    tools::StateApiServer api;
    api.set_answer_delay(1min);
    api.start();
    PostOptions options;
    options.verify_tls = false;
    options.timeout = 300ms;

    const auto before = Clock::now();
    EXPECT_THROW(HttpClient().post_json(api_url(api.port()), QUERY, options), HttpError);
    EXPECT_LT(Clock::now() - before, 2s);
}

TEST(HttpClientTest, PostFailsAtOnceWhenNothingListens) {
    int port = 0;
    {
        tools::StateApiServer api;
        api.start();
        port = api.port();
    }
    PostOptions options;
    options.verify_tls = false;
    EXPECT_THROW(HttpClient().post_json(api_url(port), QUERY, options), HttpError);
}

TEST(HttpClientTest, StreamsAnAnswerAfterRedirects) {
    LocalServer server;
    const std::string payload(200000, 'x');
    (*server).Get("/old", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
    (*server).Get("/new", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });

    std::optional<std::uint64_t> length;
    std::string received;
    int chunks = 0;
    StreamHandlers handlers{[&](std::optional<std::uint64_t> l) { length = l; },
                            [&](std::string_view chunk) {
                                received.append(chunk);
                                ++chunks;
                                return true;
                            }};
    EXPECT_EQ(HttpClient().get_streamed(server.url("/old"), handlers), 200);
    EXPECT_EQ(length, payload.size());
    EXPECT_EQ(received, payload);
    EXPECT_GT(chunks, 1);

    GetOptions no_redirects;
    no_redirects.follow_redirects = false;
    received.clear();
    EXPECT_EQ(HttpClient().get_streamed(server.url("/old"), handlers, no_redirects), 302);
    EXPECT_EQ(received, "");
}

TEST(HttpClientTest, ErrorStatusesKeepTheirBodyAwayFromTheHandlers) {
    LocalServer server;
    (*server).Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("not here", "text/plain");
    });
    bool started = false;
    std::string received;
    StreamHandlers handlers{[&](auto) { started = true; },
                            [&](std::string_view chunk) {
                                received.append(chunk);
                                return true;
                            }};
    EXPECT_EQ(HttpClient().get_streamed(server.url("/missing"), handlers), 404);
    EXPECT_FALSE(started);
    EXPECT_EQ(received, "");
}

TEST(HttpClientTest, PostGivesTheAnswersStatusHeadersAndBody) {
    LocalServer server;
    (*server).Post("/hook", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 429;
        res.set_header("Retry-After", " 7 ");
        res.set_header("A-Long", std::string(6000, 'l'));
        for (int i = 0; i < 100; ++i) {
            res.set_header("X-Filler-" + std::to_string(i), "f");
        }
        res.set_content(R"({"echo": )" + req.body + "}", "application/json");
    });
    const auto response = HttpClient().post_json(server.url("/hook"), R"({"a": 1})");
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.body, R"({"echo": {"a": 1}})");
    EXPECT_EQ(find_header(response.headers, "retry-after"), "7");
    EXPECT_EQ(find_header(response.headers, "CONTENT-TYPE"), "application/json");
    EXPECT_EQ(find_header(response.headers, "X-Missing"), std::nullopt);
    // Outside input: the kept fields are bounded in number and length.
    EXPECT_EQ(response.headers.size(), HttpResponse::MAX_KEPT_HEADERS);
    EXPECT_EQ(find_header(response.headers, "A-Long")->size(), HttpResponse::MAX_HEADER_LINE);
}

TEST(HttpClientTest, HandlersCanEndTheTransfer) {
    LocalServer server;
    (*server).Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(100000, 'y'), "application/octet-stream");
    });
    StreamHandlers stop_at_once{nullptr, [](std::string_view) { return false; }};
    EXPECT_THROW(HttpClient().get_streamed(server.url("/file"), stop_at_once), HttpError);

    StreamHandlers failing{nullptr, [](std::string_view) -> bool { throw std::runtime_error("disk full"); }};
    try {
        HttpClient().get_streamed(server.url("/file"), failing);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "disk full");
    }
}

TEST(HttpClientTest, GetGivesUpWhenTheAnswerStalls) {
    LocalServer server;
    (*server).Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [&](size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0) {
                                                 sink.write("start", 5);
                                                 return true;
                                             }
                                             server.wait_for_release();
                                             return false;
                                         });
    });
    GetOptions options;
    options.read_timeout = 1s;
    StreamHandlers handlers{nullptr, [](std::string_view) { return true; }};
    const auto before = Clock::now();
    EXPECT_THROW(HttpClient().get_streamed(server.url("/stall"), handlers, options), HttpError);
    const auto waited = Clock::now() - before;
    EXPECT_GE(waited, options.read_timeout);  // gave up because of the silence, not at once
    EXPECT_LT(waited, 5s);                    // long before the server would go on
}

TEST(HttpClientTest, ManyThreadsMayCallAtOnce) {
    tools::StateApiServer api;
    api.start();
    PostOptions options;
    options.verify_tls = false;
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 3; ++j) {
                if (HttpClient().post_json(api_url(api.port()), QUERY, options).status == 200) {
                    ++answered;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answered, 12);
}

}  // namespace
}  // namespace vq::net
