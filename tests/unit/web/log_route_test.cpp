// GET /api/log's rules apart from HTTP: which controller function a query reaches, with what,
// and which queries are refused before the controller is asked.

#include "web/log_route.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vq::web {
namespace {

using Json = nlohmann::json;

struct Asked {
    std::string function;
    long long after = -1;
    int lines = -1;
};

Asked asked;

VqWebController recording_controller() {
    VqWebController controller{};
    controller.version = VQ_WEB_CONTROLLER_VERSION;
    controller.read_log = [](void*, int lines, VqReceiveText receive, void* receiver) {
        asked = {"read_log", -1, lines};
        receive(receiver, R"(["[08:00:00] a"])");
    };
    controller.read_log_after = [](void*, long long after, int lines, VqReceiveText receive, void* receiver) {
        asked = {"read_log_after", after, lines};
        receive(receiver, R"({"lines":[],"last_id":7,"missed":0})");
    };
    return controller;
}

TEST(LogRouteTest, QueriesReachTheRightReadWithTheirValues) {
    const auto controller = recording_controller();
    struct Case {
        std::optional<std::string> after;
        std::optional<std::string> lines;
        std::string function;
        long long after_id;
        int count;
    };
    const Case cases[] = {
        {"41", std::nullopt, "read_log_after", 41, 500},  // a poll: every new line there is
        {"0", "200", "read_log_after", 0, 200},           // the page's first read
        {"999999999999999", std::nullopt, "read_log_after", 999999999999999, 500},
        {std::nullopt, std::nullopt, "read_log", -1, 200},  // scripts: the last lines as texts
        {std::nullopt, "5", "read_log", -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after.value_or("(no after)") + " / " + c.lines.value_or("(no lines)"));
        asked = {};
        const JsonAnswer answer = answer_log_request(&controller, c.after, c.lines, "run-1");
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(asked.function, c.function);
        EXPECT_EQ(asked.after, c.after_id);
        EXPECT_EQ(asked.lines, c.count);
        EXPECT_FALSE(Json::parse(answer.body).is_discarded());
    }
}

// A poll's answer names the run; the scripts' plain list of texts stays as it was.
TEST(LogRouteTest, APollsAnswerNamesTheRun) {
    const auto controller = recording_controller();
    const Json poll = Json::parse(answer_log_request(&controller, "3", std::nullopt, "run-1").body);
    EXPECT_EQ(poll["run"], "run-1");
    EXPECT_EQ(poll["last_id"], 7);
    EXPECT_TRUE(Json::parse(answer_log_request(&controller, std::nullopt, "5", "run-1").body).is_array());
}

TEST(LogRouteTest, MalformedQueriesAreRefusedBeforeTheProgramIsAsked) {
    const auto controller = recording_controller();
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {"", std::nullopt},   {"-1", std::nullopt},   {"1e3", std::nullopt},
        {" 5", std::nullopt}, {"0x10", std::nullopt}, {"1000000000000000", std::nullopt},  // 16 digits
        {"5", "501"},         {"5", "many"},
    };
    for (const auto& [after, lines] : cases) {
        SCOPED_TRACE(after.value_or("") + " / " + lines.value_or(""));
        asked = {};
        const JsonAnswer answer = answer_log_request(&controller, after, lines, "run-1");
        EXPECT_EQ(answer.status, 400);
        EXPECT_TRUE(Json::parse(answer.body).contains("error"));
        EXPECT_EQ(asked.function, "");
    }
}

TEST(LogRouteTest, WithoutTheReadItNeedsTheLogIsUnavailable) {
    VqWebController controller = recording_controller();
    controller.read_log_after = nullptr;
    EXPECT_EQ(answer_log_request(&controller, "3", std::nullopt, "run-1").status, 503);
    EXPECT_EQ(answer_log_request(nullptr, std::nullopt, std::nullopt, "run-1").status, 503);
    // A read that hands back nothing is no answer either.
    controller.read_log = [](void*, int, VqReceiveText, void*) {};
    EXPECT_EQ(answer_log_request(&controller, std::nullopt, std::nullopt, "run-1").status, 503);
}

}  // namespace
}  // namespace vq::web
