#include "notify/notifier.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/interruptible_sleep.h"
#include "notify/notify_events.h"
#include "unit/notify/notifier_fixture.h"

// The names the fixture's header gives both notifier test files.
namespace vq::notifier_tests {
namespace {

TEST_F(NotifierTest, EachKindsBodyIsTheOneItsServiceDocuments) {
    const std::string text = text_at_ten("💥 服务器异常退出");
    const struct {
        const char* kind;
        PlainJson body;
    } cases[] = {
        {"discord", {{"content", text}, {"allowed_mentions", {{"parse", PlainJson::array()}}}}},
        {"wecom", {{"msgtype", "text"}, {"text", {{"content", text}}}}},
        {"dingtalk", {{"msgtype", "text"}, {"text", {{"content", text}}}}},
        {"feishu", {{"msg_type", "text"}, {"content", {{"text", text}}}}},
        {"json",
         {{"event", "server_crashed"},
          {"text", text},
          {"time", iso_local_time(clock.now())},
          {"server", "game-pc"}}},
    };
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        set_target(hook.url(), c.kind);
        publish(ProgramEventKind::ServerCrashed);
        ASSERT_TRUE(hook.wait_for(++count));
        EXPECT_EQ(hook.received().back().json(), c.body);
    }
    EXPECT_THAT(pauses(), IsEmpty());
}

TEST_F(NotifierTest, DingTalkAndFeishuSignaturesFollowTheirDocumentedAlgorithm) {
    // The expected signatures were computed apart from this program (Python's hmac and base64
    // modules) for this secret and moment, as the services' documents describe:
    //   DingTalk: base64(HMAC-SHA256(key secret, "1797328800000\n" + secret))
    //   Feishu:   base64(HMAC-SHA256(key "1797328800\n" + secret, ""))
    const std::string secret = "SEC0b1c2d3e4f5a6b7c8d9e0f";
    clock.set(std::chrono::system_clock::from_time_t(1797328800));
    const std::string ms = "1797328800000";
    const std::string dingtalk_sign = "WfzSOzHUBciMVavg1AEUfBk+GAt47GHJTxtuvjFAd3o=";
    const std::string feishu_sign = "qLZyi2dlG+aEZ8xjsYeNHPCqbnI9X2vip5DAb6AXukM=";

    // DingTalk: timestamp and sign join the address's own query, or begin one.
    for (const std::string path : {"/robot/send?access_token=tok", "/robot/send"}) {
        SCOPED_TRACE(path);
        const size_t before = hook.received().size();
        set_target(hook.url(path), "dingtalk", secret);
        publish(ProgramEventKind::BackupFailed);
        ASSERT_TRUE(hook.wait_for(before + 1));
        const auto request = hook.received().back();
        EXPECT_EQ(request.path, "/robot/send");
        EXPECT_EQ(request.params.count("access_token"), path.find('?') != std::string::npos ? 1u : 0u);
        ASSERT_EQ(request.params.count("timestamp"), 1u);
        EXPECT_EQ(request.params.find("timestamp")->second, ms);
        ASSERT_EQ(request.params.count("sign"), 1u);
        // Read back URL-decoded: a "+" sent as is would have come back as a blank.
        EXPECT_EQ(request.params.find("sign")->second, dingtalk_sign);
        EXPECT_EQ(request.json()["msgtype"], "text");
    }

    set_target(hook.url("/open-apis/bot/v2/hook/abc"), "feishu", secret);
    publish(ProgramEventKind::BackupFailed);
    ASSERT_TRUE(hook.wait_for(3));
    const PlainJson body = hook.received().back().json();
    EXPECT_EQ(body["timestamp"], "1797328800");
    EXPECT_EQ(body["sign"], feishu_sign);
    EXPECT_EQ(body["msg_type"], "text");
    EXPECT_EQ(body["content"]["text"],
              "[game-pc] ❌ 备份失败 (" + format_local(clock.now(), "%Y-%m-%d %H:%M:%S") + ")");
}

TEST_F(NotifierTest, TooManyRequestsWaitsAsLongAsTheServiceSays) {
    const struct {
        const char* kind;
        HookReceiver::Answer answer;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"json", {429, "slow down", {{"Retry-After", "7"}}}, 7000ms},
        {"discord",
         {429, R"({"message": "You are being rate limited.", "retry_after": 0.25})", {{"Retry-After", "1"}}},
         250ms},
        // No word on how long: the back-off's first pause.
        {"json", {429, ""}, 1000ms},
    };
    size_t count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        hook.answer_with({c.answer, {204, ""}});
        set_target(hook.url(), c.kind);
        publish(ProgramEventKind::CrashLoop);
        count += 2;
        ASSERT_TRUE(hook.wait_for(count));
        const auto received = hook.received();
        EXPECT_EQ(received[count - 2].body, received[count - 1].body);
        EXPECT_EQ(pauses().back(), c.pause);
    }
    EXPECT_EQ(pauses().size(), 3u);
    EXPECT_THAT(failures(), IsEmpty());
}

TEST_F(NotifierTest, AWaitLongerThanTheLimitGivesTheMessageUp) {
    hook.answer_with({{429, "", {{"Retry-After", "3600"}}}});
    set_target(hook.url(), "json");
    publish(ProgramEventKind::CrashLoop);
    wait_until([&] { return !failures().empty(); }, "the log line");
    EXPECT_THAT(failures(), ElementsAre("❌ 通知发送失败，已放弃: HTTP 429（服务要求 3600 秒后再试）"));
    EXPECT_EQ(hook.received().size(), 1u);
    EXPECT_THAT(pauses(), IsEmpty());
}

TEST_F(NotifierTest, ServerErrorsAreRetriedWithGrowingPauses) {
    set_target(hook.url(), "json");
    hook.answer_with({{503, ""}, {502, ""}, {500, ""}, {200, ""}});
    publish(ProgramEventKind::ServerHung, "5");
    ASSERT_TRUE(hook.wait_for(4));
    EXPECT_THAT(pauses(), ElementsAre(1000ms, 2000ms, 4000ms));

    // A message that never gets through is tried a bounded number of times.
    hook.answer_with(
        std::vector<HookReceiver::Answer>(Notifier::MAX_ATTEMPTS, {500, R"({"error": "down"})"}));
    publish(ProgramEventKind::ServerHung, "5");
    ASSERT_TRUE(hook.wait_for(4 + Notifier::MAX_ATTEMPTS));
    wait_until([&] { return !failures().empty(); }, "the log line");
    EXPECT_THAT(pauses(), ElementsAre(1000ms, 2000ms, 4000ms, 1000ms, 2000ms, 4000ms, 8000ms));
    EXPECT_THAT(failures(), ElementsAre("❌ 通知发送失败（已尝试 5 次）: HTTP 500: down"));
    publish(ProgramEventKind::ServerHung, "6");  // sent: the service is back
    ASSERT_TRUE(hook.wait_for(5 + Notifier::MAX_ATTEMPTS));
    EXPECT_EQ(hook.received().size(), 5u + Notifier::MAX_ATTEMPTS);
}

TEST_F(NotifierTest, OtherClientErrorsAreNotRetriedAndSaidOnceInTheLog) {
    set_target(hook.url(), "discord");
    const HookReceiver::Answer unknown{404, R"({"message": "Unknown Webhook", "code": 10015})"};
    hook.answer_with({unknown, unknown, {204, ""}, unknown});
    publish(ProgramEventKind::ServerCrashed);
    publish(ProgramEventKind::ServerCrashed);
    publish(ProgramEventKind::ServerCrashed);  // goes through: the failure may be said again
    publish(ProgramEventKind::ServerCrashed);
    ASSERT_TRUE(hook.wait_for(4));
    wait_until([&] { return failures().size() == 2; }, "the second log line");
    EXPECT_THAT(failures(), ElementsAre("❌ 通知发送失败: HTTP 404: Unknown Webhook",
                                        "❌ 通知发送失败: HTTP 404: Unknown Webhook"));
    EXPECT_EQ(hook.received().size(), 4u);
    EXPECT_THAT(pauses(), IsEmpty());

    // A service that refuses in a 200 answer is not retried either.
    set_target(hook.url(), "dingtalk", "wrong-secret");
    hook.answer_with({{200, R"({"errcode": 310000, "errmsg": "sign not match"})"}});
    publish(ProgramEventKind::ServerCrashed);
    wait_until([&] { return failures().size() == 3; }, "the third log line");
    EXPECT_EQ(failures().back(), "❌ 通知发送失败: sign not match (错误码 310000)");
    EXPECT_THAT(pauses(), IsEmpty());
}

TEST_F(NotifierTest, AFullQueueDropsTheOldestAndTheNextMessageSaysHowMany) {
    set_target(hook.url(), "json", "", Json::array({"player_joined"}));
    hook.close_gate();
    publish(ProgramEventKind::PlayerJoined, "p0");
    ASSERT_TRUE(hook.wait_for(1));  // on its way, held by the hook
    const size_t extra = 5;
    for (size_t i = 1; i <= Notifier::MAX_QUEUED + extra; ++i) {
        publish(ProgramEventKind::PlayerJoined, "p" + std::to_string(i));
    }
    hook.open_gate();
    ASSERT_TRUE(hook.wait_for(1 + Notifier::MAX_QUEUED));

    const auto received = hook.received();
    ASSERT_EQ(received.size(), 1 + Notifier::MAX_QUEUED);
    EXPECT_EQ(received[1].text(),
              text_at_ten("👋 玩家加入: p6") + "\n（此前另有 5 条通知因积压过多未能发送）");
    EXPECT_EQ(received[2].text(), text_at_ten("👋 玩家加入: p7"));
    EXPECT_EQ(received.back().text(), text_at_ten("👋 玩家加入: p105"));
}

TEST_F(NotifierTest, OnlyTheChosenEventsOfTheStreamAreSentAndNothingWithoutAnAddress) {
    ProgramEvents events(dispatcher);
    notifier->follow(events);
    set_target(hook.url(), "json", "", Json::array({"player_joined", "server_exploded"}));
    events.publish({ProgramEventKind::ServerCrashed, clock.now(), ""});
    events.publish({ProgramEventKind::PlayerJoined, clock.now(), "a"});
    events.publish({ProgramEventKind::BackupMade, clock.now(), ""});
    dispatcher.run_pending();
    set_target("", "json");
    events.publish({ProgramEventKind::PlayerJoined, clock.now(), "b"});
    dispatcher.run_pending();
    set_target(hook.url(), "json");
    events.publish({ProgramEventKind::PlayerJoined, clock.now(), "c"});
    dispatcher.run_pending();

    // The messages go out in order, so once "c" is there nothing else is on its way.
    ASSERT_TRUE(hook.wait_for(2));
    const auto received = hook.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].json()["event"], "player_joined");
    EXPECT_EQ(received[0].text(), text_at_ten("👋 玩家加入: a"));
    EXPECT_EQ(received[1].text(), text_at_ten("👋 玩家加入: c"));
}

TEST_F(NotifierTest, ATestMessageIsTriedOnceAndAnsweredOnTheInterfaceThread) {
    std::vector<std::string> answers;
    const auto record = [&](const std::string& answer) { answers.push_back(answer); };
    const auto answered = [&](size_t count) {
        wait_until([&] { return answers.size() == count; }, "answer " + std::to_string(count));
    };

    // The fields as they stand, not the saved settings (which name no address here).
    notifier->send_test({NotifyKind::Json, "  " + hook.url() + "  ", ""}, record);
    answered(1);
    EXPECT_EQ(answers[0], "已发送");
    EXPECT_EQ(hook.received()[0].json()["event"], "test");
    EXPECT_EQ(hook.received()[0].text(), text_at_ten("🔔 这是一条测试通知"));

    hook.answer_with({{500, R"({"errcode": 500, "errmsg": "internal"})"}});
    notifier->send_test({NotifyKind::WeCom, hook.url(), ""}, record);
    answered(2);
    EXPECT_EQ(answers[1], "HTTP 500: internal");
    EXPECT_EQ(hook.received().size(), 2u);  // not tried again
    EXPECT_THAT(pauses(), IsEmpty());

    notifier->send_test({NotifyKind::Json, "ftp://example.net/hook", ""}, record);
    answered(3);
    EXPECT_EQ(answers[2], "通知地址无效（需以 https:// 或 http:// 开头）");
    notifier->send_test({NotifyKind::Json, " ", ""}, record);
    answered(4);
    EXPECT_EQ(answers[3], "未填写通知地址");

    // One at a time: a second press while the first is on its way is told to wait.
    hook.close_gate();
    notifier->send_test({NotifyKind::Json, hook.url(), ""}, record);
    ASSERT_TRUE(hook.wait_for(3));
    notifier->send_test({NotifyKind::Json, hook.url(), ""}, record);
    answered(5);
    EXPECT_EQ(answers[4], "上一条测试通知仍在发送，请稍候");
    hook.open_gate();
    answered(6);
    EXPECT_EQ(answers[5], "已发送");
    EXPECT_THAT(failures(), IsEmpty());  // shown at the button, not in the log
}

TEST_F(NotifierTest, TheAddressAndTheSecretNeverReachTheLog) {
    const std::string token = "TOKEN-IN-THE-ADDRESS-1";
    const std::string secret = "SIGNING-SECRET-2";
    // A service that echoes what it was sent.
    hook.answer_with({{400, "bad request to /robot/send?access_token=" + token + " signed with " + secret}});
    set_target(hook.url("/robot/send?access_token=" + token), "dingtalk", secret);
    publish(ProgramEventKind::ServerCrashed);
    wait_until([&] { return failures().size() == 1; }, "the refusal");
    EXPECT_EQ(failures()[0], "❌ 通知发送失败: HTTP 400: bad request to *** signed with ***");

    // No answer at all: the transfer's own error text.
    set_target("http://127.0.0.1:9/hook?token=" + token, "json", secret);
    publish(ProgramEventKind::ServerCrashed);
    wait_until([&] { return failures().size() == 2; }, "the failure");
    EXPECT_THAT(failures()[1], HasSubstr("网络错误"));
    for (const auto& line : log.recent_logs()) {
        EXPECT_THAT(line, Not(HasSubstr(token)));
        EXPECT_THAT(line, Not(HasSubstr(secret)));
    }
    for (const auto& request : hook.received()) {
        EXPECT_THAT(request.body, Not(HasSubstr(secret)));
    }
}

TEST_F(NotifierTest, DestroyingTheNotifierCutsAPauseAndATransferShort) {
    timings.notify_retry_pause = 3600s;
    timings.notify_longest_wait = 7200s;
    make_notifier(sleep_unless_stopped);  // real pauses
    set_target(hook.url(), "json");
    hook.answer_with({{503, ""}});
    publish(ProgramEventKind::ServerCrashed);
    ASSERT_TRUE(hook.wait_for(1));
    auto start = std::chrono::steady_clock::now();
    notifier.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    make_notifier(sleep_unless_stopped);
    hook.close_gate();  // the transfer waits for an answer
    publish(ProgramEventKind::ServerCrashed);
    ASSERT_TRUE(hook.wait_for(2));
    start = std::chrono::steady_clock::now();
    notifier.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

}  // namespace
}  // namespace vq::notifier_tests
