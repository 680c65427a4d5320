#pragma once
// What a web-hook service's answer means for the message: delivered, try again later (how much
// later when the service says), or refused for good with the service's own words. Some services
// answer every request with 200 and put their verdict in the body (WeCom and DingTalk "errcode",
// Feishu "code"), so the body is read as well as the status.

#include <chrono>
#include <optional>
#include <string>

#include "net/http_client.h"
#include "notify/notify_kind.h"

namespace vq {

struct WebhookVerdict {
    enum class Outcome { Delivered, RetryLater, Refused };
    Outcome outcome = Outcome::Delivered;
    // RetryLater: the wait the service asked for (Retry-After, Discord's retry_after), if any.
    std::optional<std::chrono::milliseconds> wait;
    // RetryLater and Refused: what went wrong, one bounded line in the service's words.
    std::string error;
};

WebhookVerdict read_webhook_answer(NotifyKind kind, const net::HttpResponse& answer);

// A Retry-After value in seconds (whole or with a fraction); nothing for a date or anything else.
std::optional<std::chrono::milliseconds> retry_after_seconds(std::string_view value);

}  // namespace vq
