#include "monitor/dashboard_status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace vq {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Text = std::optional<std::string>;

TEST(DashboardStatusTest, NoAnswerReadsAsAStoppedServer) {
    ServerStatus status;
    status.cpu_usage = 12.34;
    status.memory_usage = 99.96;
    const DashboardStatus shown = read_dashboard_status(status);
    EXPECT_EQ(shown.cpu, "12.3%");
    EXPECT_EQ(shown.memory, "100.0%");
    EXPECT_EQ(shown.port, "关闭");
    EXPECT_EQ(shown.port_tone, Tone::Muted);
    EXPECT_EQ(shown.server, "已停止");
    EXPECT_EQ(shown.server_tone, Tone::Bad);
    EXPECT_EQ(shown.players, "0");
    EXPECT_EQ(shown.player_list, Text("  暂无数据"));
    for (const Text* text : {&shown.phase, &shown.duration, &shown.milestone, &shown.tech_tier}) {
        EXPECT_EQ(*text, Text("--"));
    }
    EXPECT_THAT(shown.player_names, IsEmpty());
    EXPECT_EQ(*shown.server_state, Json::object());
}

TEST(DashboardStatusTest, AnAnswerFillsEveryTextFromOneReading) {
    ServerStatus status;
    status.set_server_state(Json::parse(R"({
        "connectedPlayers": [{"name": "Ann"}, {"name": "", "playerName": "Bo"}, {}, 7],
        "gamePhase": "/Game/GP_Project_Assembly_Phase_2", "totalGameDuration": 90061,
        "activeSchematic": "/Game/Schematic_1-2.Schematic_1-2_C", "techTier": 3})"));
    status.player_count = 2;
    const DashboardStatus shown = read_dashboard_status(status);
    EXPECT_EQ(shown.port, "开启");
    EXPECT_EQ(shown.port_tone, Tone::Good);
    EXPECT_EQ(shown.server, "运行中");
    EXPECT_EQ(shown.server_tone, Tone::Good);
    EXPECT_EQ(shown.players, "2");
    EXPECT_EQ(shown.player_count, 2);
    // The window's list refuses an entry that is no object; the page's names leave it out.
    EXPECT_EQ(shown.player_list, std::nullopt);
    EXPECT_THAT(shown.player_names, ElementsAre("Ann", "Bo"));
    EXPECT_EQ(shown.phase, Text("Phase 2 - 建造坞"));
    EXPECT_EQ(shown.duration, Text("1天1小时1分"));
    EXPECT_EQ(shown.milestone, Text("T1-2"));
    EXPECT_EQ(shown.tech_tier, Text("T3"));
}

// Each text that reads a member of the state fails on its own: the others are still made.
TEST(DashboardStatusTest, AMemberOfAnUnexpectedKindLeavesOnlyItsOwnTextOut) {
    struct Case {
        const char* state;
        Text phase, duration, milestone, tech_tier;
    };
    const Case cases[] = {
        {R"({"gamePhase": 5, "totalGameDuration": 61})", std::nullopt, "1分", "--", "--"},
        {R"({"totalGameDuration": "long", "techTier": "2"})", "--", std::nullopt, "--", "T2"},
        {R"({"activeSchematic": ["x"], "gamePhase": ""})", "--", "--", std::nullopt, "--"},
        {R"({"gamePhase": false, "activeSchematic": 0, "techTier": 0})", "--", "--", "--", "--"},
        // A state that is no object has no members to read.
        {R"([1, 2])", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ServerStatus status;
        status.set_server_state(Json::parse(c.state));
        const DashboardStatus shown = read_dashboard_status(status);
        EXPECT_EQ(shown.phase, c.phase) << c.state;
        EXPECT_EQ(shown.duration, c.duration) << c.state;
        EXPECT_EQ(shown.milestone, c.milestone) << c.state;
        EXPECT_EQ(shown.tech_tier, c.tech_tier) << c.state;
    }
}

}  // namespace
}  // namespace vq
