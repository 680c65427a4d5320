// Delivery under pressure: secrets in echoed answers, pacing and bursts, priority, quitting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/program_version.h"
#include "notify/notifier.h"
#include "notify/notify_events.h"
#include "unit/notify/notifier_fixture.h"

// The names the fixture's header gives both notifier test files.
namespace vq::notifier_tests {
namespace {

TEST_F(NotifierTest, AnEchoOfTheAddressLeavesNoPieceOfTheTokenAnywhere) {
    std::string token;
    for (int i = 0; i < 100; ++i) {
        token += "abcdefghijklmnopqrstuvwxyz0123456789"[(i * 7) % 36];
    }
    const std::string path = "/robot/send?access_token=" + token;
    const std::string filler(260, 'w');
    const struct {
        const char* what;
        HookReceiver::Answer answer;
    } cases[] = {
        {"across the cut, plain", {400, filler + " " + path + " was refused"}},
        {"across the cut, in the JSON words", {400, R"({"message": ")" + filler + " " + path + R"("})"}},
        {"cut off by the service", {400, "refused " + path.substr(0, 70)}},
        {"cut off by the service, in a 200 answer",
         {200, R"({"errcode": 300001, "errmsg": "token )" + token.substr(0, 45) + R"("})"}},
    };
    set_target(hook.url(path), "dingtalk");
    std::vector<std::string> answers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t logged = failures().size();
        const size_t sent = hook.received().size();
        // Refused, then a message that goes through (the next refusal is logged again).
        hook.answer_with({c.answer, {200, ""}, c.answer});
        publish(ProgramEventKind::ServerCrashed);
        wait_until([&] { return failures().size() == logged + 1; }, "the refusal");
        publish(ProgramEventKind::ServerCrashed);
        ASSERT_TRUE(hook.wait_for(sent + 2));
        notifier->send_test({NotifyKind::DingTalk, hook.url(path), ""},
                            [&](const std::string& answer) { answers.push_back(answer); });
        wait_until([&] { return answers.size() == static_cast<size_t>(&c - cases) + 1; },
                   "the test's answer");
        EXPECT_THAT(answers.back(), HasSubstr("***"));
    }
    std::vector<std::string> lines = log.recent_logs();
    lines.insert(lines.end(), answers.begin(), answers.end());
    for (const auto& line : lines) {
        for (size_t at = 0; at + 8 <= token.size(); ++at) {
            ASSERT_EQ(line.find(token.substr(at, 8)), std::string::npos) << line;
        }
    }
}
TEST_F(NotifierTest, WeComFailuresAreToldApartByCodeAndTheSendersAddressIsNotLogged) {
    set_target(hook.url(), "wecom");
    const auto refusal = [](const std::string& hint, int code) {
        return HookReceiver::Answer{200, R"({"errcode": )" + std::to_string(code) +
                                             R"(, "errmsg": "invalid webhook url, hint: [)" + hint +
                                             R"(], from ip: 203.0.113.7, more info at https://x/?e=93000"})"};
    };
    hook.answer_with({refusal("1797_aa", 93000), refusal("1797_bb", 93000), refusal("1797_cc", 93004)});
    for (size_t i = 1; i <= 3; ++i) {
        publish(ProgramEventKind::ServerCrashed);
        ASSERT_TRUE(hook.wait_for(i));  // one at a time: not folded into one message
    }
    wait_until([&] { return failures().size() == 2; }, "two log lines");
    EXPECT_THAT(
        failures(),
        ElementsAre("❌ 通知发送失败: invalid webhook url, hint: [1797_aa], more info at https://x/?e=93000 "
                    "(错误码 93000)",
                    "❌ 通知发送失败: invalid webhook url, hint: [1797_cc], more info at https://x/?e=93000 "
                    "(错误码 93004)"));
}

TEST_F(NotifierTest, RequestsNameTheProgramAndDiscordsGoToTheVersionedApi) {
    set_target(hook.url("/api/webhooks/123/tok"), "discord");
    publish(ProgramEventKind::ServerCrashed);
    ASSERT_TRUE(hook.wait_for(1));
    EXPECT_EQ(hook.received()[0].path, "/api/v10/webhooks/123/tok");
    EXPECT_EQ(hook.received()[0].user_agent, "Velquarry/" + std::string(LOCAL_VERSION));
}

TEST_F(NotifierTest, APlayersNameMentionsNobody) {
    const std::string name = R"(<@all><at user_id="all">x</at>@all)";
    const struct {
        const char* kind;
        std::string sent;
    } cases[] = {
        {"wecom", R"(＜@all＞＜at user_id="all"＞x＜/at＞@all)"},
        {"feishu", R"(＜@all＞＜at user_id="all"＞x＜/at＞@all)"},
        {"dingtalk", R"(<＠all><at user_id="all">x</at>＠all)"},
    };
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        set_target(hook.url(), c.kind, "", Json::array({"player_joined"}));
        publish(ProgramEventKind::PlayerJoined, name);
        ASSERT_TRUE(hook.wait_for(++count));
        const PlainJson body = hook.received().back().json();
        const std::string text = body.contains("text") ? body["text"]["content"] : body["content"]["text"];
        EXPECT_EQ(text, text_at_ten("👋 玩家加入: " + c.sent));
    }
}

TEST_F(NotifierTest, DingTalkAndWeComGetAtMostTwentyMessagesAMinute) {
    for (const char* kind : {"dingtalk", "wecom", "json"}) {
        SCOPED_TRACE(kind);
        const size_t before = hook.received().size();
        const size_t paused_before = pauses().size();
        set_target(hook.url(std::string("/") + kind), kind);
        // One at a time, so that nothing is folded: each event is a message of its own.
        for (size_t i = 1; i <= 21; ++i) {
            publish(ProgramEventKind::ServerCrashed);
            ASSERT_TRUE(hook.wait_for(before + i));
        }
        const auto received = hook.received();
        const auto waited = received[before + 20].at - received[before].at;
        if (std::string(kind) == "json") {
            EXPECT_EQ(waited, 0s);
            EXPECT_EQ(pauses().size(), paused_before);
        } else {
            EXPECT_GE(waited, 60s);
            EXPECT_LT(waited, 61s);
            EXPECT_GT(pauses().size(), paused_before);
        }
    }
}

TEST_F(NotifierTest, ARobotBlockedForTenMinutesLosesNothingOfABurst) {
    const auto start = clock.now();
    hook.answer_by([&] {
        return clock.now() < start + 10min
                   ? HookReceiver::Answer{200, R"({"errcode": 130101, "errmsg": "send too fast"})"}
                   : HookReceiver::Answer{};
    });
    set_target(hook.url("/robot/send?access_token=t"), "dingtalk", "", Json::array({"player_joined"}));
    std::vector<std::string> names;
    for (int i = 1; i <= 25; ++i) {
        names.push_back("player-" + std::string(i < 10 ? "0" : "") + std::to_string(i));
        publish(ProgramEventKind::PlayerJoined, names.back());
    }
    const auto delivered_text = [&] {
        std::string text;
        for (const auto& request : hook.received()) {
            if (request.status == 200 &&
                request.json()["text"]["content"].get<std::string>().find("130101") == std::string::npos) {
                text += request.json()["text"]["content"].get<std::string>() + "\n";
            }
        }
        return text;
    };
    const auto all_delivered = [&] {
        const std::string text = delivered_text();
        return clock.now() >= start + 10min &&
               std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                   return text.find("玩家加入: " + name + " ") != std::string::npos;
               });
    };
    wait_until(all_delivered, "every player's message");
    const auto received = hook.received();
    for (size_t i = 0; i < received.size(); ++i) {
        size_t in_a_minute = 0;
        for (size_t j = i; j < received.size() && received[j].at < received[i].at + 60s; ++j) {
            ++in_a_minute;
        }
        EXPECT_LE(in_a_minute, 20u) << "from request " << i;
    }
    // Once blocked, a minute at least between tries.
    for (size_t i = 1; i < received.size(); ++i) {
        EXPECT_GE(received[i].at - received[i - 1].at, 60s) << "request " << i;
    }
    EXPECT_THAT(delivered_text(), HasSubstr("另有 "));
    EXPECT_THAT(failures(), IsEmpty());
}

TEST_F(NotifierTest, ACrashQueuedBehindFiftyPlayerEventsGoesFirst) {
    set_target(hook.url(), "json", "", Json::array({"player_joined", "server_crashed"}));
    hook.close_gate();
    publish(ProgramEventKind::PlayerJoined, "p0");
    ASSERT_TRUE(hook.wait_for(1));  // on its way, held by the hook
    for (int i = 1; i <= 50; ++i) {
        publish(ProgramEventKind::PlayerJoined, "p" + std::to_string(i));
    }
    publish(ProgramEventKind::ServerCrashed);
    hook.open_gate();
    ASSERT_TRUE(hook.wait_for(52));
    const auto received = hook.received();
    EXPECT_EQ(received[1].json()["event"], "server_crashed");
    EXPECT_EQ(received[2].text(), text_at_ten("👋 玩家加入: p1"));
    EXPECT_EQ(received[51].text(), text_at_ten("👋 玩家加入: p50"));
}

TEST_F(NotifierTest, NeitherACrashNorATestMessageWaitsBehindAMessageThatBacksOff) {
    timings.notify_retry_pause = 3600s;
    timings.notify_longest_wait = 7200s;
    make_notifier({});  // the notifier's own waits, real ones
    set_target(hook.url(), "json", "", Json::array({"player_joined", "server_crashed"}));
    hook.answer_with({{503, ""}});
    publish(ProgramEventKind::PlayerJoined, "p1");
    ASSERT_TRUE(hook.wait_for(1));  // refused: its next try is an hour away

    std::vector<std::string> answers;
    notifier->send_test({NotifyKind::Json, hook.url(), ""},
                        [&](const std::string& answer) { answers.push_back(answer); });
    wait_until([&] { return answers.size() == 1; }, "the test's answer");
    EXPECT_EQ(answers[0], "已发送");
    publish(ProgramEventKind::ServerCrashed);
    ASSERT_TRUE(hook.wait_for(3));
    EXPECT_EQ(hook.received()[2].json()["event"], "server_crashed");
    EXPECT_EQ(hook.received().size(), 3u);  // the player's message still waits
}

TEST_F(NotifierTest, QuittingDeliversWhatIsQueuedForABoundedTime) {
    timings.notify_retry_pause = 3600s;
    timings.notify_longest_wait = 7200s;
    timings.notify_quit_wait = 5s;
    make_notifier({});
    set_target(hook.url(), "json", "", Json::array({"player_joined"}));
    hook.answer_with({{503, ""}});
    publish(ProgramEventKind::PlayerJoined, "p1");
    ASSERT_TRUE(hook.wait_for(1));  // waits an hour for its next try
    publish(ProgramEventKind::PlayerJoined, "p2");
    publish(ProgramEventKind::PlayerJoined, "p3");
    EXPECT_TRUE(notifier->deliver_queued());
    const auto received = hook.received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].text(), text_at_ten("👋 玩家加入: p1"));
    EXPECT_EQ(received[3].text(), text_at_ten("👋 玩家加入: p3"));

    // A service that does not answer holds the quit no longer than the limit.
    timings.notify_quit_wait = 200ms;
    make_notifier({});
    hook.close_gate();
    publish(ProgramEventKind::PlayerJoined, "p4");
    ASSERT_TRUE(hook.wait_for(5));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(notifier->deliver_queued());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace vq::notifier_tests
