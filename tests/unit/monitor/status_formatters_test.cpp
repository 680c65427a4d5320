#include "monitor/status_formatters.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

using Json = nlohmann::ordered_json;

TEST(StatusFormattersTest, PlayTime) {
    const std::pair<Json, std::string> rows[] = {
        {59, "59秒"},           {60, "1分"},     {3661, "1小时1分"}, {86399, "23小时59分"}, {86400, "1天"},
        {90061, "1天1小时1分"}, {172859, "2天"}, {0.5, "0秒"},       {1.9, "1秒"},          {0, "--"},
        {nullptr, "--"},        {"", "--"},      {3600.0, "1小时"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(_format_duration(value), text) << value.dump();
    }
    EXPECT_THROW(_format_duration("120"), std::invalid_argument);
    EXPECT_THROW(_format_duration(Json::array({1})), std::invalid_argument);
    EXPECT_THROW(_format_duration(1e300), std::invalid_argument);
}

TEST(StatusFormattersTest, GamePhase) {
    const std::pair<std::string, std::string> rows[] = {
        {"/Game/Phases/GP_Final_Stage", "Final Stage"},
        {"/Game/Phases/GP_Project_Assembly_Phase_0.GP_Project_Assembly_Phase_0",
         "Project Assembly Phase 0Phase 0"},
        {"/Game/Phases/GP_Project_Assembly_Phase_1.GP_Project_Assembly_Phase_1", "Phase 1 - 发射平台"},
        {"/x/Project_Assembly_Phase_2/whatever", "Phase 2 - 建造坞"},
        {"GP_Project_Assembly_Phase_3", "Phase 3 - 太空电梯"},
        {"Project_Assembly_Phase_12", "Phase 1 - 发射平台"},
        {"/Game/Phases/", ""},
        {"", "--"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(_format_game_phase(value), text) << value;
    }
}

TEST(StatusFormattersTest, Milestone) {
    const std::pair<std::string, std::string> rows[] = {
        {"/Game/Schematics/Schematic_1-2.Schematic_1-2_C", "T1-2"},
        {"/a/Schematic_07-10_C", "T07-10"},
        {"/a/Schematic_x-1/Schematic_3-45b", "T3-45"},  // the first place that fits
        {"/Game/Schematics/Custom_Plan_C", "Custom Plan"},
        {"Alpha_Cargo_C", "Alphaargo"},
        {"/Game/Schematic_Hub.Schematic_Hub_C", "Schematic HubHub"},
        {"_C", "--"},
        {"", "--"},
    };
    for (const auto& [value, text] : rows) {
        EXPECT_EQ(_format_schematic(value), text) << value;
    }
}

TEST(StatusFormattersTest, PlayerList) {
    struct Row {
        Json state;
        long long count;
        std::string text;
    };
    const Row rows[] = {
        {Json::parse(R"({"connectedPlayers": [{"name": "A"}, {"playerName": "B"}, {}]})"), 3,
         "  1. A\n  2. B"},
        {Json::parse(R"({"connectedPlayers": [{"name": "", "playerName": "C"}]})"), 1, "  1. C"},
        {Json::parse(R"({"connectedPlayers": [{}, {"name": ""}]})"), 0, "  0 名玩家在线（API未返回名称）"},
        {Json::parse(R"({"connectedPlayers": []})"), 2, "  2 名玩家在线（API未返回名称）"},
        {Json::object(), 4, "  4 名玩家在线（API未返回名称）"},
        {Json::parse(R"({"numConnectedPlayers": 0})"), 0, "  暂无在线玩家"},
        {Json::object(), 0, "  暂无数据"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(player_list_text(row.state, row.count), row.text) << row.state.dump();
    }
    EXPECT_THROW(player_list_text(Json::parse(R"({"connectedPlayers": ["A"]})"), 1), std::invalid_argument);
    EXPECT_THROW(player_list_text(Json::parse(R"({"connectedPlayers": {"a": 1}})"), 1),
                 std::invalid_argument);
}

}  // namespace
}  // namespace vq
