#pragma once
// What a web-hook service's answer means for the message: delivered, try again later (how much
// later when the service says), or refused for good with the service's own words. Some services
// answer every request with 200 and put their verdict in the body (WeCom and DingTalk "errcode",
// Feishu "code"), so the body is read as well as the status.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "notify/notify_kind.h"

namespace vq {

struct WebhookVerdict {
    enum class Outcome { Delivered, RetryLater, Refused };
    WebhookVerdict() = default;
    WebhookVerdict(Outcome outcome_, std::optional<std::chrono::milliseconds> wait_, std::string error_,
                   bool rate_limited_ = false, long status_ = 0,
                   std::optional<long long> code_ = std::nullopt)
        : outcome(outcome_),
          wait(wait_),
          error(std::move(error_)),
          rate_limited(rate_limited_),
          status(status_),
          code(code_) {}

    Outcome outcome = Outcome::Delivered;
    // RetryLater: the wait the service asked for (Retry-After, Discord's retry_after), if any.
    std::optional<std::chrono::milliseconds> wait;
    // RetryLater and Refused: what went wrong, one bounded line in the service's words.
    std::string error;
    // RetryLater: the service said "too many messages" (429, or its own code for it).
    bool rate_limited = false;
    // What tells one failure from another (the words may carry a per-request id): the HTTP
    // status (0: none came) and the service's error code.
    long status = 0;
    std::optional<long long> code;
};

// `secrets` are removed from the service's words before they are cut to a line, and so is the
// sender's address the service may quote.
WebhookVerdict read_webhook_answer(NotifyKind kind, const net::HttpResponse& answer,
                                   const std::vector<std::string_view>& secrets = {});

// A Retry-After value in seconds (whole or with a fraction); nothing for a date or anything else.
std::optional<std::chrono::milliseconds> retry_after_seconds(std::string_view value);

}  // namespace vq
