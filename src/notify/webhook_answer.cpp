#include "notify/webhook_answer.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "net/bounded_json.h"
#include "notify/short_text.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;
using Outcome = WebhookVerdict::Outcome;

// A service's error text takes at most this much of a log line or of the test's answer.
constexpr std::size_t MAX_ERROR_BYTES = 300;
// A wait asked for beyond this is as good as "never"; the sender's own limit is lower anyway.
constexpr double LONGEST_SECONDS = 24 * 3600.0;

// The service's answer as JSON, or null when it is none.
Json answer_json(const std::string& body) {
    try {
        return net::parse_bounded_json(body, 16);
    } catch (const std::exception&) {
        return Json();
    }
}

// An answer's error code: a number or a text of digits; nothing when absent or 0-like.
std::optional<long long> code_member(const Json& answer, const char* name) {
    if (!answer.is_object()) {
        return std::nullopt;
    }
    const auto it = answer.find(name);
    if (it == answer.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<long long>();
}

// A service's words fit for the log: no secret, no sender's address, then one bounded line.
std::string clean_words(const std::string& words, const std::vector<std::string_view>& secrets) {
    return one_line(without_sender_address(without_secrets(words, secrets)), MAX_ERROR_BYTES);
}

std::string text_member_of(const Json& answer, std::initializer_list<const char*> names,
                           const std::vector<std::string_view>& secrets) {
    if (!answer.is_object()) {
        return {};
    }
    for (const char* name : names) {
        const auto it = answer.find(name);
        if (it != answer.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return clean_words(it->get_ref<const std::string&>(), secrets);
        }
    }
    return {};
}

// The service's words for a failed request: its message member, else the body's first line.
std::string service_words(const Json& answer, const std::string& body,
                          const std::vector<std::string_view>& secrets) {
    std::string words =
        text_member_of(answer, {"message", "errmsg", "msg", "StatusMessage", "error"}, secrets);
    if (words.empty() && !answer.is_object()) {
        words = clean_words(body, secrets);
    }
    return words;
}

std::optional<std::chrono::milliseconds> seconds_as_wait(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(
        static_cast<long long>(std::ceil(std::min(seconds, LONGEST_SECONDS) * 1000)));
}

// Errors in the body of a 200 answer that mean "too many messages": DingTalk's 130101 (more
// than 20 a minute), WeCom's 45009, Feishu's 11232. (Feishu's 9499 is "Bad Request": final.)
bool rate_limited(NotifyKind kind, long long code) {
    switch (kind) {
        case NotifyKind::DingTalk:
            return code == 130101;
        case NotifyKind::WeCom:
            return code == 45009;
        case NotifyKind::Feishu:
            return code == 11232;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::chrono::milliseconds> retry_after_seconds(std::string_view value) {
    while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
    }
    while (!value.empty() && value.back() == ' ') {
        value.remove_suffix(1);
    }
    if (value.empty() || value.size() > 16) {
        return std::nullopt;
    }
    double seconds = 0;
    double scale = 0;  // 0 before the point, then 0.1, 0.01, …
    for (const char c : value) {
        if (c == '.' && scale == 0) {
            scale = 0.1;
        } else if (c >= '0' && c <= '9') {
            if (scale == 0) {
                seconds = seconds * 10 + (c - '0');
            } else {
                seconds += (c - '0') * scale;
                scale /= 10;
            }
        } else {
            return std::nullopt;
        }
    }
    return seconds_as_wait(seconds);
}

WebhookVerdict read_webhook_answer(NotifyKind kind, const net::HttpResponse& answer,
                                   const std::vector<std::string_view>& secrets) {
    const Json body = answer_json(answer.body);
    const long status = answer.status;
    if (status >= 200 && status < 300) {
        // WeCom and DingTalk: {"errcode": 0, "errmsg": "ok"}; Feishu: {"code": 0, "msg": "success"}
        // (older: {"StatusCode": 0}).
        std::optional<long long> code = code_member(body, "errcode");
        if (!code) {
            code = code_member(body, "code");
        }
        if (!code) {
            code = code_member(body, "StatusCode");
        }
        if (kind == NotifyKind::Discord || kind == NotifyKind::Json || !code || *code == 0) {
            return {Outcome::Delivered, std::nullopt, {}};
        }
        std::string words = text_member_of(body, {"errmsg", "msg", "StatusMessage"}, secrets);
        words =
            (words.empty() ? std::string("服务返回错误") : words) + " (错误码 " + std::to_string(*code) + ")";
        if (rate_limited(kind, *code)) {
            return {Outcome::RetryLater, std::nullopt, words, true, status, code};
        }
        return {Outcome::Refused, std::nullopt, words, false, status, code};
    }

    std::string words = "HTTP " + std::to_string(status);
    if (const std::string said = service_words(body, answer.body, secrets); !said.empty()) {
        words += ": " + said;
    }
    std::optional<long long> code = code_member(body, "code");
    if (!code) {
        code = code_member(body, "errcode");
    }
    if (status == 429) {
        std::optional<std::chrono::milliseconds> wait;
        // Discord says it more precisely in the body, in seconds with a fraction.
        if (body.is_object() && body.contains("retry_after") && body["retry_after"].is_number()) {
            wait = seconds_as_wait(body["retry_after"].get<double>());
        }
        if (!wait) {
            if (const auto header = net::find_header(answer.headers, "Retry-After")) {
                wait = retry_after_seconds(*header);
            }
        }
        return {Outcome::RetryLater, wait, words, true, status, code};
    }
    if (status >= 500 || status < 200) {
        std::optional<std::chrono::milliseconds> wait;
        if (const auto header = net::find_header(answer.headers, "Retry-After")) {
            wait = retry_after_seconds(*header);
        }
        return {Outcome::RetryLater, wait, words, false, status, code};
    }
    return {Outcome::Refused, std::nullopt, words, false, status, code};
}

}  // namespace vq
