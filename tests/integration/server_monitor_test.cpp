/*
 * Runs the monitor against a state API server that the fixture owns and checks what each kind of
 * answer does to the shared status. Every test prepares the API and the form values, then either
 * runs a whole pass, which writes state, player count and load into the status, or only the query,
 * whose empty optional means no usable answer. The last test runs the loop on a thread of its own
 * until a stop token ends it.
 */
#include "monitor/server_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "state_api/state_api_server.h"
#include "support/fake_view.h"
#include "support/nested_json.h"
#include "support/test_support.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The monitor against a real HTTPS state API on 127.0.0.1, with short pauses.
class ServerMonitorTest : public ::testing::Test {
protected:
    // The API is started before the form values are defined because game_port takes its value from
    // the running server.
    ServerMonitorTest() {
        api.start();
        vars.define("monitor_host", FormVars::Kind::Text, "127.0.0.1");
        vars.define("game_port", FormVars::Kind::WholeNumber, api.port());
        vars.define("api_token", FormVars::Kind::Text, "");
        timings.monitor_pause = 10ms;
        timings.monitor_query_timeout = 3s;  // generous: sanitizer builds on a busy machine are slow
        timings.cpu_sample_interval = 20ms;
        // Marks that show whether a pass sampled the machine's load.
        status.cpu_usage = -1.0;
        status.memory_usage = -1.0;
    }

    // Each call builds a new monitor over the same vars and status, so what one pass leaves for
    // the next is carried by the status.
    ServerMonitor monitor() {
        return ServerMonitor(Services{log, dispatcher, view, clock, timings}, vars, status);
    }
    // Both figures start at -1, so two values of zero or more prove a sample. A test can set a
    // figure back to -1 to detect the next one.
    bool load_sampled() const { return status.cpu_usage >= 0.0 && status.memory_usage >= 0.0; }

    tools::StateApiServer api;
    FormVars vars;
    ServerStatus status;
    test::FakeClock clock{test::FakeClock::local(2026, 1, 1, 12, 0, 0)};
    test::ManualDispatcher dispatcher;
    // Members are initialized in declaration order, so the clock and dispatcher must stay above
    // the log that is built from them.
    ActivityLog log{clock, dispatcher};
    test::FakeView view;
    Timings timings;
};

TEST_F(ServerMonitorTest, AnAnswerStoresStateCountAndLoad) {
    // The figure says 2 but only one name is listed, so a count taken from the list would fail the
    // test.
    const auto state = Json::parse(R"({"numConnectedPlayers": 2, "connectedPlayers": [{"name": "A"}]})");
    api.set_state(state);
    monitor().monitor_pass();

    EXPECT_EQ(*status.server_state(), state);
    EXPECT_EQ(status.player_count, 2);
    EXPECT_TRUE(load_sampled());
    EXPECT_LE(status.cpu_usage, 100.0);
    EXPECT_LE(status.memory_usage, 100.0);
    EXPECT_EQ(Json::parse(api.last_body()), Json::parse(R"({"function": "QueryServerState", "data": {}})"));
    EXPECT_FALSE(api.last_authorization());
    EXPECT_TRUE(log.recent_logs().empty());
}

TEST_F(ServerMonitorTest, TheTokenIsSentTrimmedAndOnlyWhenNotBlank) {
    api.set_token("abc");
    vars.set_text("api_token", "  abc \t");
    EXPECT_TRUE(monitor().query_server_players());
    EXPECT_EQ(api.last_authorization(), "Bearer abc");

    vars.set_text("api_token", "   ");
    EXPECT_FALSE(monitor().query_server_players());  // 401 looks like a stopped server
    EXPECT_FALSE(api.last_authorization());

    vars.set_text("api_token", "wrong");
    EXPECT_FALSE(monitor().query_server_players());
    // The count of three shows that the blank token did not hold the request back; it went out
    // without the header and was refused.
    EXPECT_EQ(api.request_count(), 3);
}

TEST_F(ServerMonitorTest, AnswersThatCountAndAnswersThatDoNot) {
    struct Row {
        int status;
        std::string body;
        // The expected result: nullopt is no answer, while an empty object is an answer that
        // carried no state.
        std::optional<Json> state;
    };
    // A missing key yields an empty object, but an explicit null, or data that is not an object,
    // yields nullopt. In the nesting rows three objects surround the arrays: 3 + 61 = 64 levels
    // pass, 3 + 62 = 65 do not. In the last row the filler alone is 1 MiB, so the JSON around it
    // exceeds the limit.
    const Row rows[] = {
        {200, R"({"data": {"serverGameState": {"techTier": 2}}})", Json{{"techTier", 2}}},
        {200, R"({"data": {}})", Json::object()},
        {200, R"({})", Json::object()},
        {200, R"({"data": {"serverGameState": [1, 2]}})", Json::array({1, 2})},
        {200, R"({"data": {"serverGameState": null}})", std::nullopt},
        {200, R"({"data": null})", std::nullopt},
        {200, R"({"data": [1]})", std::nullopt},
        {200, R"([1])", std::nullopt},
        {200, "not json", std::nullopt},
        {500, R"({"data": {"serverGameState": {}}})", std::nullopt},
        {204, "", std::nullopt},
        // Nesting: 64 levels in all are taken, deeper answers are malformed ones.
        {200, R"({"data": {"serverGameState": {"x": )" + test::nested_arrays(61) + "}}}",
         Json{{"x", Json::parse(test::nested_arrays(61))}}},
        {200, R"({"data": {"serverGameState": {"x": )" + test::nested_arrays(62) + "}}}", std::nullopt},
        {200, test::nested_arrays(200'000), std::nullopt},
        // An answer beyond 1 MiB is no answer.
        {200, R"({"data": {"serverGameState": {"x": ")" + std::string(1024 * 1024, 'a') + R"("}}})",
         std::nullopt},
    };
    for (const auto& row : rows) {
        api.set_raw_answer(row.status, row.body);
        EXPECT_EQ(monitor().query_server_players(), row.state) << row.status << " " << row.body;
    }
}

TEST_F(ServerMonitorTest, NoAnswerEmptiesTheStateAndKeepsTheLoad) {
    api.set_state({{"numConnectedPlayers", 3}});
    monitor().monitor_pass();
    ASSERT_TRUE(load_sampled());
    const double cpu = status.cpu_usage;

    EXPECT_EQ(status.players_if_known(), 3);
    api.set_raw_answer(200, R"({"data": {"serverGameState": null}})");
    monitor().monitor_pass();
    EXPECT_EQ(*status.server_state(), Json::object());
    EXPECT_EQ(status.player_count, 0);
    EXPECT_EQ(status.players_if_known(), std::nullopt) << "unknown, not zero";
    // Exact equality with the earlier sample shows that a pass without an answer leaves the load
    // alone.
    EXPECT_EQ(status.cpu_usage, cpu);

    // An answer without a state still counts: the load is sampled.
    status.cpu_usage = -1.0;
    api.set_raw_answer(200, R"({"data": {"connectedPlayers": []}})");
    monitor().monitor_pass();
    EXPECT_EQ(*status.server_state(), Json::object());
    EXPECT_TRUE(load_sampled());
}

TEST_F(ServerMonitorTest, TheCountIsTheApiFigureEvenWithNamesListed) {
    status.player_count = 5;  // as a join line would have left it
    // One name but no numConnectedPlayers: the count becomes 0, replacing the 5 rather than
    // following the list.
    api.set_state(Json::parse(R"({"connectedPlayers": [{"name": "A"}]})"));
    monitor().monitor_pass();
    EXPECT_EQ(status.player_count, 0);
}

TEST_F(ServerMonitorTest, AStateOfTheWrongKindIsStoredThenLogged) {
    status.player_count = 4;
    api.set_raw_answer(200, R"({"data": {"serverGameState": "busy"}})");
    // The query accepts a string as state; the pass fails only when it goes on to the count, and
    // ends there with one log line. State and count can therefore disagree afterwards.
    monitor().monitor_pass();
    EXPECT_EQ(*status.server_state(), Json("busy"));
    EXPECT_EQ(status.player_count, 4);  // written after the state, so not reached
    EXPECT_FALSE(load_sampled());
    const auto lines = log.recent_logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("[12:00:00] 监控出错: "));
}

TEST_F(ServerMonitorTest, SettingsAreReadAtEveryPass) {
    vars.set_text("game_port", "not a port");
    EXPECT_FALSE(monitor().query_server_players());
    EXPECT_EQ(api.request_count(), 0);

    vars.set_text("game_port", std::to_string(api.port()));
    vars.set_text("monitor_host", "");  // means 127.0.0.1
    EXPECT_TRUE(monitor().query_server_players());

    vars.set_text("monitor_host", "localhost");  // used as it is
    EXPECT_TRUE(monitor().query_server_players());

    vars.set_text("monitor_host", " 127.0.0.1");  // not trimmed, so not a host
    EXPECT_FALSE(monitor().query_server_players());
}

TEST_F(ServerMonitorTest, NothingListeningOrNoAnswerInTimeMeansNoAnswer) {
    // Remembered while the API runs, so that the second half aims at a port that has just been
    // closed.
    const int port = api.port();
    timings.monitor_query_timeout = 300ms;
    api.set_answer_delay(1min);
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(monitor().query_server_players());
    // The limit lies well above the 300 ms timeout for slow machines, yet far below the one-minute
    // delay.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);

    api.stop();
    vars.set_text("game_port", std::to_string(port));
    before = std::chrono::steady_clock::now();
    EXPECT_FALSE(monitor().query_server_players());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(ServerMonitorTest, TheLoopFollowsTheServerAndEndsWhenAsked) {
    api.set_state({{"numConnectedPlayers", 1}});
    // Declared before the thread, so it is destroyed after the jthread has joined.
    auto looping = monitor();
    std::jthread loop([&](std::stop_token stop) { looping.monitor_server(stop); });
    const auto wait_for = [](const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(5ms);
        }
        // Asked once more after the loop, so a condition met right at the time limit still counts.
        return done();
    };
    EXPECT_TRUE(wait_for([&] { return status.player_count == 1; }));
    api.stop();
    EXPECT_TRUE(wait_for([&] { return status.server_state()->empty() && status.player_count == 0; }));
    loop.request_stop();
    // Joining before the log is read means the loop can add no line after the check.
    loop.join();
    EXPECT_TRUE(log.recent_logs().empty());
}

}  // namespace
}  // namespace vq
