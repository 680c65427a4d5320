#include "state_api/state_api_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vq::tools {
namespace {

using nlohmann::ordered_json;

const std::string QUERY = R"({"function": "QueryServerState", "data": {}})";

httplib::Result post(int port, const std::string& body, const std::string& token = {}) {
    httplib::SSLClient client("127.0.0.1", port);
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(std::chrono::seconds(3));
    client.set_read_timeout(std::chrono::seconds(3));
    httplib::Headers headers;
    if (!token.empty()) {
        headers.emplace("Authorization", "Bearer " + token);
    }
    return client.Post("/api/v1", headers, body, "application/json");
}

TEST(StateApiServerTest, AnswersTheQueryWithTheStateItWasGiven) {
    StateApiServer server;
    server.set_state({{"numConnectedPlayers", 2}, {"techTier", 3}});
    server.start();
    ASSERT_GT(server.port(), 0);

    auto result = post(server.port(), QUERY);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    const auto body = ordered_json::parse(result->body);
    EXPECT_EQ(body["data"]["serverGameState"], (ordered_json{{"numConnectedPlayers", 2}, {"techTier", 3}}));
    EXPECT_EQ(server.request_count(), 1);
    EXPECT_EQ(server.last_body(), QUERY);
    EXPECT_FALSE(server.last_authorization());

    EXPECT_EQ(post(server.port(), R"({"function": "RunCommand"})")->status, 400);
}

TEST(StateApiServerTest, AnswersSaveAndShutdownAsScripted) {
    StateApiServer server(0, "secret");
    std::mutex mutex;
    std::vector<std::string> calls;  // written on the serving thread
    server.set_function_handler([&](const std::string& function, const nlohmann::json& data) {
        std::lock_guard lock(mutex);
        calls.push_back(function + " " + data.dump());
    });
    server.start();
    const std::string save = R"({"function": "SaveGame", "data": {"SaveName": "s1"}})";
    const std::string shutdown = R"({"function": "Shutdown", "data": {}})";

    EXPECT_EQ(post(server.port(), save)->status, 401);  // the admin token is needed
    EXPECT_EQ(post(server.port(), save, "secret")->status, 204);
    EXPECT_EQ(post(server.port(), R"({"function": "SaveGame", "data": {}})", "secret")->status, 400);
    server.set_function_answer("Shutdown", FunctionAnswer::Refuse);
    EXPECT_EQ(post(server.port(), shutdown, "secret")->status, 401);
    server.set_function_answer("Shutdown", FunctionAnswer::Answer);
    EXPECT_EQ(post(server.port(), shutdown, "secret")->status, 204);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{R"(SaveGame {"SaveName":"s1"})", "Shutdown {}"}));
}

TEST(StateApiServerTest, AsksForTheTokenWhenOneIsSet) {
    StateApiServer server(0, "secret");
    server.start();

    EXPECT_EQ(post(server.port(), QUERY)->status, 401);
    EXPECT_EQ(post(server.port(), QUERY, "wrong")->status, 401);
    EXPECT_EQ(post(server.port(), QUERY, "secret")->status, 200);
    EXPECT_EQ(server.last_authorization(), "Bearer secret");

    server.set_token("");
    EXPECT_EQ(post(server.port(), QUERY)->status, 200);
}

TEST(StateApiServerTest, RawAnswersAndStateFilesReplaceTheAnswer) {
    test::TempDir dir;
    StateApiServer server;
    server.start();

    server.set_raw_answer(503, "not json");
    auto raw = post(server.port(), QUERY);
    EXPECT_EQ(raw->status, 503);
    EXPECT_EQ(raw->body, "not json");
    server.clear_raw_answer();

    server.set_state_file(dir / "state.json");
    EXPECT_EQ(post(server.port(), QUERY)->status, 500);  // no file yet
    test::write_bytes(dir / "state.json", R"({"gamePhase": "/Game/GP_Final"})");
    auto from_file = post(server.port(), QUERY);
    ASSERT_EQ(from_file->status, 200);
    EXPECT_EQ(ordered_json::parse(from_file->body)["data"]["serverGameState"]["gamePhase"], "/Game/GP_Final");
}

TEST(StateApiServerTest, StopsPromptlyEvenWhileAnAnswerIsHeldBack) {
    StateApiServer server;
    server.set_answer_delay(std::chrono::minutes(5));
    server.start();
    const int port = server.port();
    std::thread client([port] { post(port, QUERY); });
    while (server.request_count() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto before = std::chrono::steady_clock::now();
    server.stop();
    client.join();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));

    EXPECT_FALSE(post(port, QUERY));  // nothing listens any more
}

TEST(StateApiServerTest, TwoServersGetDifferentFreePorts) {
    StateApiServer first;
    StateApiServer second;
    first.start();
    second.start();
    EXPECT_NE(first.port(), second.port());

    StateApiServer clash(first.port());
    EXPECT_THROW(clash.start(), std::runtime_error);
}

}  // namespace
}  // namespace vq::tools
