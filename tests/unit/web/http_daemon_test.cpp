// The transport over real sockets on 127.0.0.1: slow work off the event threads, the deadline for
// a request to arrive whole (on a clock the test moves), and room made at the bound on all
// connections.

#include "web/http_daemon.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/os_support.h"

namespace vq::web {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

std::string request_for(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
}

class HttpDaemonTest : public ::testing::Test {
protected:
    std::mutex mutex;
    std::condition_variable changed;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    int slow_running = 0;   // slow work begun
    bool released = false;  // slow work may end
    std::unique_ptr<HttpDaemon> daemon;
    int port = 0;

    // "/slow" answers from slow work that waits until release(); anything else answers at once.
    void start(HttpDaemon::Limits limits) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) -> HttpDaemon::SlowWork {
            if (req.path != "/slow") {
                res.status = 200;
                res.body = "quick";
                return {};
            }
            return [this](httplib::Response& later, bool run) {
                later.status = 200;
                if (!run) {
                    later.status = 503;
                    later.body = "refused";
                    return;
                }
                std::unique_lock lock(mutex);
                ++slow_running;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
                later.body = "slow";
            };
        };
        daemon = std::make_unique<HttpDaemon>(limits, handler, [this] {
            std::lock_guard lock(mutex);
            return now;
        });
        port = daemon->start("127.0.0.1", 0);
        ASSERT_GT(port, 0);
    }
    void TearDown() override {
        release();
        if (daemon) {
            daemon->stop();
        }
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool wait_for_slow_work(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return slow_running >= count; });
    }
    void advance(std::chrono::steady_clock::duration by) {
        std::lock_guard lock(mutex);
        now += by;
    }
    bool wait_until_open(size_t count) {
        for (int attempt = 0; attempt < 1000 && daemon->open_connections() != count; ++attempt) {
            std::this_thread::sleep_for(1ms);
        }
        return daemon->open_connections() == count;
    }
    // The whole answer to a GET of `path`, asked from `from` on a connection of its own.
    std::future<std::string> ask(const std::string& path, const char* from = "127.0.0.1") {
        return std::async(std::launch::async, [this, path, from] {
            test::LoopbackConnection connection(port, from);
            connection.send_text(request_for(path));
            return connection.receive_all();
        });
    }
};

// With a single event thread, a request whose slow work runs is not in the way of others.
TEST_F(HttpDaemonTest, SlowWorkHoldsNoEventThread) {
    HttpDaemon::Limits limits;
    limits.workers = 1;
    start(limits);
    auto slow = ask("/slow");
    ASSERT_TRUE(wait_for_slow_work(1));
    auto quick = ask("/quick", "127.0.0.2");
    ASSERT_EQ(quick.wait_for(10s), std::future_status::ready) << "the event thread waited for the slow work";
    EXPECT_THAT(quick.get(), StartsWith("HTTP/1.1 200"));
    EXPECT_EQ(slow.wait_for(50ms), std::future_status::timeout);
    release();
    const std::string answer = slow.get();
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200"));
    EXPECT_THAT(answer, ::testing::EndsWith("slow"));
}

// Beyond the queue, and for what still waits when the daemon stops, the work only refuses;
// the stop lets the running work finish and answers everyone before it ends.
TEST_F(HttpDaemonTest, AFullQueueAndAStopAnswerWithoutTheSlowPart) {
    HttpDaemon::Limits limits;
    limits.slow_queue = 1;
    start(limits);
    auto running = ask("/slow", "127.0.0.1");
    ASSERT_TRUE(wait_for_slow_work(1));
    // Of four more, one waits in the queue and three find it full and are refused at once.
    std::vector<std::future<std::string>> more;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        more.push_back(ask("/slow", from));
    }
    const auto limit = std::chrono::steady_clock::now() + 10s;
    int refused_at_once = 0;
    while (refused_at_once < 3 && std::chrono::steady_clock::now() < limit) {
        for (auto& answer : more) {
            if (answer.valid() && answer.wait_for(5ms) == std::future_status::ready) {
                EXPECT_THAT(answer.get(),
                            ::testing::AllOf(StartsWith("HTTP/1.1 503"), ::testing::EndsWith("refused")));
                ++refused_at_once;
            }
        }
    }
    ASSERT_EQ(refused_at_once, 3);
    const auto waiting =
        std::find_if(more.begin(), more.end(), [](const auto& answer) { return answer.valid(); });
    ASSERT_NE(waiting, more.end());

    auto stopped = std::async(std::launch::async, [this] { daemon->stop(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "the running work is let finish";
    release();
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_THAT(running.get(), ::testing::EndsWith("slow"));
    EXPECT_THAT(waiting->get(), ::testing::AllOf(StartsWith("HTTP/1.1 503"), ::testing::EndsWith("refused")));
    std::lock_guard lock(mutex);
    EXPECT_EQ(slow_running, 1) << "nothing slow ran after the stop began";
}

// A request that trickles in is closed once it has been arriving longer than the deadline, on
// the daemon's clock; one that arrived whole in time is answered.
TEST_F(HttpDaemonTest, ARequestNotWholeWithinTheDeadlineIsClosed) {
    HttpDaemon::Limits limits;
    limits.workers = 1;  // takes connections in order: an answer to a later one shows the earlier seen
    limits.request_deadline = 10s;
    limits.deadline_check = 10ms;
    start(limits);
    test::LoopbackConnection trickle(port);
    trickle.send_text("GET /quick HTTP/1.1\r\nHo");
    ASSERT_THAT(ask("/quick", "127.0.0.3").get(), StartsWith("HTTP/1.1 200"));
    advance(9s);
    test::LoopbackConnection prompt(port, "127.0.0.2");
    trickle.send_text("st: local");  // not silent: the library's idle time-out never strikes
    prompt.send_text(request_for("/quick"));
    advance(2s);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(trickle.receive_all(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "closed by the deadline, not a time-out";
    EXPECT_THAT(prompt.receive_all(), StartsWith("HTTP/1.1 200"));
}

// At the bound, the connection whose request has been arriving longest is closed for the new one:
// clients that open connections and trickle cannot keep anyone else out.
TEST_F(HttpDaemonTest, AtTheBoundTheLongestArrivingRequestMakesRoom) {
    HttpDaemon::Limits limits;
    limits.workers = 1;
    limits.connections = 3;
    start(limits);
    std::vector<std::unique_ptr<test::LoopbackConnection>> trickling;
    for (const char* from : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
        trickling.push_back(std::make_unique<test::LoopbackConnection>(port, from));
        trickling.back()->send_text("GET /quick HTTP/1.1\r\nHo");
        ASSERT_TRUE(wait_until_open(trickling.size()));  // seen before the next comes
        advance(1s);
    }
    EXPECT_THAT(ask("/quick", "127.0.0.4").get(), StartsWith("HTTP/1.1 200"));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(trickling[0]->receive_all(), "") << "the oldest made room";
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "closed for room, not by a time-out";
    for (size_t i = 1; i < trickling.size(); ++i) {
        trickling[i]->send_text("st: localhost\r\nConnection: close\r\n\r\n");
    }
    for (size_t i = 1; i < trickling.size(); ++i) {
        EXPECT_THAT(trickling[i]->receive_all(), StartsWith("HTTP/1.1 200")) << i;
    }
}

}  // namespace
}  // namespace vq::web
