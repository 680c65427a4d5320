// The small pure parts of a web-hook message: texts made fit for a line, addresses, the local
// time with its offset, and what a service's answer means.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <optional>

#include "notify/short_text.h"
#include "notify/webhook_answer.h"
#include "notify/webhook_request.h"
#include "support/test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using Outcome = WebhookVerdict::Outcome;

TEST(ShortTextTest, OneLineIsBoundedValidAndWithoutControlCharacters) {
    const struct {
        std::string text;
        std::size_t max;
        std::string line;
    } cases[] = {
        {"plain", 10, "plain"},
        {"two\nlines\r\tand tab", 40, "two lines  and tab"},
        {"bad \xff\xfe bytes \xe4\xb8", 40, "bad ?? bytes ??"},
        {"overlong \xc0\xaf and surrogate \xed\xa0\x80", 60, "overlong ?? and surrogate ???"},
        {"0123456789", 10, "0123456789"},
        {"0123456789a", 10, "0123456…"},
        // Cut at a character's end, never inside one.
        {"玩家玩家玩家", 10, "玩家…"},
        {"玩家玩家玩家", 11, "玩家…"},
        {"玩家玩家玩家", 12, "玩家玩…"},
        {"abc", 2, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.text, c.max), c.line) << c.text;
    }
}

TEST(ShortTextTest, SecretsAreReplacedWherever) {
    EXPECT_EQ(without_secrets("https://h/x?t=abc failed, abc", {"abc", "https://h/x?t=abc", ""}),
              "*** failed, ***");
    EXPECT_EQ(without_secrets("nothing here", {"", "zz"}), "nothing here");
    // An echo the service cut off: its beginning goes too, from 4 bytes on.
    EXPECT_EQ(without_secrets("bad token ABCDEFG", {"ABCDEFGHIJKL"}), "bad token ***");
    EXPECT_EQ(without_secrets("bad token ABCD", {"ABCDEFGHIJKL"}), "bad token ***");
    EXPECT_EQ(without_secrets("bad token ABC", {"ABCDEFGHIJKL"}), "bad token ABC");
}

TEST(ShortTextTest, TheTokensOfAnAddressAreSecretOnTheirOwn) {
    const struct {
        const char* url;
        std::vector<std::string_view> parts;
    } cases[] = {
        {"https://discord.com/api/webhooks/1234567890123/abcdefghijklmnop",
         {"https://discord.com/api/webhooks/1234567890123/abcdefghijklmnop",
          "/api/webhooks/1234567890123/abcdefghijklmnop", "1234567890123", "abcdefghijklmnop"}},
        {"https://oapi.dingtalk.com/robot/send?access_token=0123456789abcdef",
         {"https://oapi.dingtalk.com/robot/send?access_token=0123456789abcdef",
          "/robot/send?access_token=0123456789abcdef", "access_token", "0123456789abcdef"}},
        {"https://example.net", {"https://example.net"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(secret_parts_of_address(c.url), c.parts) << c.url;
    }
}

TEST(WebhookRequestTest, AddressesOtherThanHttpOrHttpsAreNotUsed) {
    for (const char* url : {"https://oapi.dingtalk.com/robot/send?access_token=x",
                            "http://127.0.0.1:8080/hook", "HTTPS://Example.net"}) {
        EXPECT_TRUE(is_webhook_address(url)) << url;
    }
    for (const char* url : {"", "oapi.dingtalk.com/robot", "ftp://example.net/x", "file:///etc/passwd",
                            "https:///path", "https://", "https://exa mple.net/", "https://example.net/\n"}) {
        EXPECT_FALSE(is_webhook_address(url)) << url;
    }
}

TEST(WebhookRequestTest, UrlEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(url_encoded("aZ09-_.~+/= &"), "aZ09-_.~%2B%2F%3D%20%26");
    EXPECT_EQ(url_encoded("键"), "%E9%94%AE");
}

TEST(WebhookRequestTest, LocalTimeIsIso8601WithItsOffset) {
    const auto moment = std::chrono::system_clock::from_time_t(1797328800);  // 2026-12-15 10:00:00 UTC
    const struct {
        const char* zone;
        const char* text;
    } cases[] = {
        {"CST-8", "2026-12-15T18:00:00+08:00"},
        {"UTC0", "2026-12-15T10:00:00+00:00"},
        {"<-0330>3:30", "2026-12-15T06:30:00-03:30"},
        {test::CENTRAL_EUROPE, "2026-12-15T11:00:00+01:00"},
    };
    for (const auto& c : cases) {
        test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(iso_local_time(moment), c.text) << c.zone;
    }
}

net::HttpResponse answer(long status, std::string body, net::HttpHeaders headers = {}) {
    return {status, std::move(headers), std::move(body)};
}

TEST(WebhookAnswerTest, TheAnswerSaysWhetherToTryAgain) {
    const struct {
        NotifyKind kind;
        net::HttpResponse answer;
        Outcome outcome;
        std::optional<std::chrono::milliseconds> wait;
        std::string error;
    } cases[] = {
        {NotifyKind::Discord, answer(204, ""), Outcome::Delivered, std::nullopt, ""},
        {NotifyKind::Json, answer(200, "whatever"), Outcome::Delivered, std::nullopt, ""},
        {NotifyKind::DingTalk, answer(200, R"({"errcode":0,"errmsg":"ok"})"), Outcome::Delivered,
         std::nullopt, ""},
        {NotifyKind::Feishu, answer(200, R"({"code":0,"msg":"success","data":{}})"), Outcome::Delivered,
         std::nullopt, ""},
        {NotifyKind::Feishu, answer(200, R"({"StatusCode":0,"StatusMessage":"success"})"), Outcome::Delivered,
         std::nullopt, ""},
        // A 200 whose body says no.
        {NotifyKind::DingTalk, answer(200, R"({"errcode":310000,"errmsg":"sign not match"})"),
         Outcome::Refused, std::nullopt, "sign not match (错误码 310000)"},
        {NotifyKind::WeCom, answer(200, R"({"errcode":93000,"errmsg":"invalid webhook url"})"),
         Outcome::Refused, std::nullopt, "invalid webhook url (错误码 93000)"},
        {NotifyKind::Feishu, answer(200, R"({"code":19021,"msg":"sign match fail"})"), Outcome::Refused,
         std::nullopt, "sign match fail (错误码 19021)"},
        {NotifyKind::DingTalk, answer(200, R"({"errcode":130101,"errmsg":"send too fast"})"),
         Outcome::RetryLater, std::nullopt, "send too fast (错误码 130101)"},
        {NotifyKind::WeCom, answer(200, R"({"errcode":45009,"errmsg":"api freq out of limit"})"),
         Outcome::RetryLater, std::nullopt, "api freq out of limit (错误码 45009)"},
        {NotifyKind::Feishu, answer(200, R"({"code":11232,"msg":"frequency limited"})"), Outcome::RetryLater,
         std::nullopt, "frequency limited (错误码 11232)"},
        // Feishu's 9499 is "Bad Request": trying again would only be refused again.
        {NotifyKind::Feishu, answer(200, R"({"code":9499,"msg":"Bad Request"})"), Outcome::Refused,
         std::nullopt, "Bad Request (错误码 9499)"},
        // WeCom names the sender's public address: not for the log.
        {NotifyKind::WeCom,
         answer(
             200,
             R"({"errcode":93000,"errmsg":"invalid webhook url, hint: [1797_x], from ip: 203.0.113.7, more info at x"})"),
         Outcome::Refused, std::nullopt,
         "invalid webhook url, hint: [1797_x], more info at x (错误码 93000)"},
        // Too many requests: the service's wait, Discord's body before the header.
        {NotifyKind::Json, answer(429, "slow down", {{"Retry-After", "7"}}), Outcome::RetryLater, 7000ms,
         "HTTP 429: slow down"},
        {NotifyKind::Discord,
         answer(429, R"({"message":"You are being rate limited.","retry_after":0.25,"global":false})",
                {{"Retry-After", "1"}}),
         Outcome::RetryLater, 250ms, "HTTP 429: You are being rate limited."},
        {NotifyKind::Json, answer(429, "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}),
         Outcome::RetryLater, std::nullopt, "HTTP 429"},
        {NotifyKind::Json, answer(503, "<html>busy</html>", {{"Retry-After", "2.5"}}), Outcome::RetryLater,
         2500ms, "HTTP 503: <html>busy</html>"},
        {NotifyKind::Json, answer(500, ""), Outcome::RetryLater, std::nullopt, "HTTP 500"},
        // Other client errors are final.
        {NotifyKind::Discord, answer(404, R"({"message": "Unknown Webhook", "code": 10015})"),
         Outcome::Refused, std::nullopt, "HTTP 404: Unknown Webhook"},
        {NotifyKind::Json, answer(400, "bad\nrequest"), Outcome::Refused, std::nullopt,
         "HTTP 400: bad request"},
        {NotifyKind::Json, answer(301, ""), Outcome::Refused, std::nullopt, "HTTP 301"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.body);
        const WebhookVerdict verdict = read_webhook_answer(c.kind, c.answer);
        EXPECT_EQ(verdict.outcome, c.outcome);
        EXPECT_EQ(verdict.wait, c.wait);
        EXPECT_EQ(verdict.error, c.error);
    }
}

TEST(WebhookAnswerTest, FailuresAreToldApartByStatusAndCodeAndTheRateLimitIsMarked) {
    const auto wecom =
        read_webhook_answer(NotifyKind::WeCom, answer(200, R"({"errcode":45009,"errmsg":"x"})"));
    EXPECT_TRUE(wecom.rate_limited);
    EXPECT_EQ(wecom.status, 200);
    EXPECT_EQ(wecom.code, 45009);
    const auto discord = read_webhook_answer(NotifyKind::Discord,
                                             answer(404, R"({"message": "Unknown Webhook", "code": 10015})"));
    EXPECT_FALSE(discord.rate_limited);
    EXPECT_EQ(discord.status, 404);
    EXPECT_EQ(discord.code, 10015);
    EXPECT_TRUE(read_webhook_answer(NotifyKind::Json, answer(429, "")).rate_limited);
    EXPECT_FALSE(read_webhook_answer(NotifyKind::Json, answer(503, "")).rate_limited);
}

TEST(WebhookAnswerTest, SecretsGoBeforeTheWordsAreCut) {
    const std::string token(100, 'T');
    // The echo begins before the 300-byte cut and ends after it.
    const std::string said = std::string(250, 'w') + " /send?access_token=" + token + " end";
    for (const auto& body : {said, R"({"errmsg": ")" + said + R"("})"}) {
        const auto verdict = read_webhook_answer(NotifyKind::Json, answer(400, body), {token});
        EXPECT_EQ(verdict.error.find("TTTT"), std::string::npos) << verdict.error;
        EXPECT_NE(verdict.error.find("access_token=***"), std::string::npos) << verdict.error;
    }
}

TEST(WebhookRequestTest, DiscordHooksGoToTheVersionedApi) {
    EXPECT_EQ(discord_api_address("https://discord.com/api/webhooks/1/abc"),
              "https://discord.com/api/v10/webhooks/1/abc");
    EXPECT_EQ(discord_api_address("https://discord.com/api/v9/webhooks/1/abc"),
              "https://discord.com/api/v9/webhooks/1/abc");
    EXPECT_EQ(discord_api_address("https://example.net/hook"), "https://example.net/hook");
}

TEST(WebhookRequestTest, ANameCannotMentionAnyone) {
    const std::string name = R"(<@all><at user_id="all">x</at>@138)";
    EXPECT_EQ(without_mentions(NotifyKind::WeCom, name), R"(＜@all＞＜at user_id="all"＞x＜/at＞@138)");
    EXPECT_EQ(without_mentions(NotifyKind::Feishu, name), R"(＜@all＞＜at user_id="all"＞x＜/at＞@138)");
    EXPECT_EQ(without_mentions(NotifyKind::DingTalk, name), R"(<＠all><at user_id="all">x</at>＠138)");
    EXPECT_EQ(without_mentions(NotifyKind::Json, name), name);
}

TEST(WebhookAnswerTest, AServicesErrorTextIsBounded) {
    const auto verdict = read_webhook_answer(NotifyKind::Json, answer(400, std::string(100000, 'e')));
    EXPECT_LE(verdict.error.size(), 320u);
    EXPECT_EQ(retry_after_seconds(" 12 "), 12000ms);
    EXPECT_EQ(retry_after_seconds("-1"), std::nullopt);
    EXPECT_EQ(retry_after_seconds("99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace vq
