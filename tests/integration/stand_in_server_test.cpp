// The stand-in server's HTTPS state API, as the monitor will meet it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "stand_in.h"
#include "support/test_support.h"

namespace vq {
namespace {

using test::free_port;

httplib::Result query(int port, const std::string& token) {
    httplib::SSLClient client("127.0.0.1", port);
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(3);
    client.set_read_timeout(3);
    httplib::Headers headers;
    if (!token.empty()) {
        headers.emplace("Authorization", "Bearer " + token);
    }
    return client.Post("/api/v1", headers, R"({"function": "QueryServerState", "data": {}})",
                       "application/json");
}

TEST(StandInServer, ServesTheStateApiOnItsPortWithTheScriptsPlayers) {
    test::TempDir dir;
    const auto exe = dir / test::unique_name("vqapi");
    test::install_stand_in(
        exe,
        "token secret\njoin Ann\njoin Bob\nleave Ann\nstate {\"techTier\": 3}\nprint ready\n"
        "wait 60000\n");
    const int port = free_port();
    auto server = platform::ChildProcess::start(
        {{exe.string(), "-Port=" + std::to_string(port)}, dir.path(), platform::ProcessOptions::Input::Null});
    while (auto line = server->read_line()) {
        if (*line == "ready") {
            break;
        }
    }

    const auto answer = query(port, "secret");
    const auto refused = query(port, "");
    platform::kill_by_image_name(exe.filename().string(), std::chrono::seconds(10));
    server->wait();

    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 200);
    const auto state = nlohmann::json::parse(answer->body)["data"]["serverGameState"];
    EXPECT_EQ(state["numConnectedPlayers"], 1);
    EXPECT_EQ(state["connectedPlayers"], nlohmann::json::parse(R"([{"name": "Bob"}])"));
    EXPECT_EQ(state["techTier"], 3);
    EXPECT_TRUE(state["gamePhase"].is_string());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
}

}  // namespace
}  // namespace vq
