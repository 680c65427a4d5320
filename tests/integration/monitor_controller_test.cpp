#include <gtest/gtest.h>

#include <thread>

#include "app/velquarry_server_controller.h"
#include "state_api/state_api_server.h"
#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;

// The program's own start-up with a real state API: the status refresh shows what the monitor
// learns, through the View.
class MonitorControllerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    test::ManualDispatcher dispatcher;
    SystemClock clock;
    ThemeEngine theme;
    std::unique_ptr<test::FakeView> view = std::make_unique<test::FakeView>();
    tools::StateApiServer api{0, "secret"};

    std::unique_ptr<VelquarryServerController> make_controller() {
        Timings timings;
        timings.monitor_pause = 20ms;
        timings.cpu_sample_interval = 20ms;
        timings.monitor_query_timeout = 1s;
        timings.status_refresh_interval = 20ms;
        ControllerEnvironment environment{dispatcher, clock, theme, timings, dir.path(), dir / "resources"};
        environment.server_names = test::unused_server_names();
        auto controller = std::make_unique<VelquarryServerController>(environment, *view);
        controller->start();
        return controller;
    }

    // Runs posted refreshes until the newest text of `key` is `text`.
    bool shows(LabelKey key, const std::string& text) {
        const auto limit = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < limit) {
            dispatcher.run_pending();
            for (auto it = view->labels.rbegin(); it != view->labels.rend(); ++it) {
                if (it->key == key) {
                    if (it->text == text) {
                        return true;
                    }
                    break;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
};

TEST_F(MonitorControllerTest, TheStatusFollowsTheServerAndItsToken) {
    api.set_state(
        nlohmann::ordered_json::parse(R"({"numConnectedPlayers": 1, "connectedPlayers": [{"name": "Ann"}],
        "gamePhase": "/Game/GP_Final_Stage", "totalGameDuration": 3661, "techTier": 4,
        "activeSchematic": "/Game/Schematic_2-3.Schematic_2-3_C"})"));
    api.start();
    auto controller = make_controller();
    controller->vars().set_text("monitor_host", "127.0.0.1");
    controller->vars().set_text("game_port", std::to_string(api.port()));
    EXPECT_TRUE(shows(LabelKey::Server, "已停止"));  // no token yet: a 401 looks like a stopped server

    controller->vars().set_text("api_token", "secret");
    EXPECT_TRUE(shows(LabelKey::Server, "运行中"));
    EXPECT_TRUE(shows(LabelKey::Port, "开启"));
    EXPECT_TRUE(shows(LabelKey::Players, "1"));
    EXPECT_TRUE(shows(LabelKey::PlayerList, "  1. Ann"));
    EXPECT_TRUE(shows(LabelKey::Phase, "Final Stage"));
    EXPECT_TRUE(shows(LabelKey::Duration, "1小时1分"));
    EXPECT_TRUE(shows(LabelKey::Milestone, "T2-3"));
    EXPECT_TRUE(shows(LabelKey::TechTier, "T4"));

    api.stop();
    EXPECT_TRUE(shows(LabelKey::Server, "已停止"));
    EXPECT_TRUE(shows(LabelKey::Players, "0"));
    EXPECT_EQ(controller->server_status().player_count, 0);
}

void keep_text(void* receiver, const char* text) {
    *static_cast<std::string*>(receiver) = text;
}

TEST_F(MonitorControllerTest, TheWebModuleReadsWhatTheMonitorLearnt) {
    api.set_state(nlohmann::ordered_json::parse(
        R"({"numConnectedPlayers": 2, "connectedPlayers": [{"name": "Ann"}, {"playerName": "Bo"}, {}],
            "techTier": 3, "totalGameDuration": 3725, "gamePhase": "/Game/GP_Project_Assembly_Phase_2",
            "activeSchematic": "/Game/Schematic_1-2.Schematic_1-2_C"})"));
    api.start();
    auto controller = make_controller();
    controller->vars().set_text("monitor_host", "127.0.0.1");
    controller->vars().set_text("game_port", std::to_string(api.port()));
    controller->vars().set_text("api_token", "secret");
    ASSERT_TRUE(shows(LabelKey::Players, "2"));

    const VqWebController& web = controller->web_controller();
    std::string text;
    std::thread([&] { web.read_status(web.context, &keep_text, &text); }).join();

    const auto status = nlohmann::json::parse(text);
    EXPECT_EQ(status["server_running"], false);  // answering, but not started by this program
    EXPECT_EQ(status["player_count"], 2);
    EXPECT_TRUE(status["cpu_usage"].is_number());
    EXPECT_TRUE(status["memory_usage"].is_number());
    EXPECT_EQ(status["server_state"]["techTier"], 3);
    EXPECT_EQ(status["server_state"]["connectedPlayers"][1]["playerName"], "Bo");
    // The texts as the dashboard shows them, so the page needs no formatting of its own.
    EXPECT_EQ(status["display"],
              nlohmann::json::parse(R"({"phase": "Phase 2 - 建造坞", "duration": "1小时2分",
        "milestone": "T1-2", "techtier": "T3", "players": ["Ann", "Bo"]})"));
}

}  // namespace
}  // namespace vq
