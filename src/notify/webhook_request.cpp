/*
 * Turns a target and a message into the URL and JSON body to POST, in the shape each service
 * expects. build_webhook_request picks the shape by kind and, where a secret is set, adds a
 * signature made from the same timestamp it sends. It puts the message text in as given, so
 * details from outside must go through without_mentions before the text is put together. The
 * functions keep no state; the moment of signing is passed in.
 */
#include "notify/webhook_request.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "net/hmac.h"
#include "net/http_client.h"
#include "platform/base64.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;

long long seconds_since_epoch(Clock::time_point moment) {
    return std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count();
}

// Invalid UTF-8 in a text (a player's name cut off by the server) must not make the body fail.
std::string json_text(const Json& body) {
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string url_encoded(std::string_view text) {
    return net::percent_encoded(text);
}

// The secret serves twice, as the HMAC key and as the second line of the signed text. The
// timestamp must be the very one put in the address, or the signature will not match.
std::string dingtalk_signature(std::string_view secret, long long timestamp_ms) {
    const std::string to_sign = std::to_string(timestamp_ms) + "\n" + std::string(secret);
    return platform::base64_encode(net::hmac_sha256(secret, to_sign));
}

// Here the timestamp and secret together form the HMAC key, unlike in dingtalk_signature, and the
// time is in seconds.
std::string feishu_signature(std::string_view secret, long long timestamp_s) {
    const std::string key = std::to_string(timestamp_s) + "\n" + std::string(secret);
    return platform::base64_encode(net::hmac_sha256(key, ""));
}

std::string iso_local_time(Clock::time_point moment) {
    // The offset is local wall-clock time minus UTC, in minutes: 28800 s ahead gives 480, written
    // "+08:00".
    const long long offset_minutes = (local_wall_clock_seconds(moment) - seconds_since_epoch(moment)) / 60;
    // The sign is written separately, so the digits come from the absolute value: -210 gives 210,
    // then "-03:30". The remainder keeps the hours at two digits.
    const long long magnitude = (offset_minutes < 0 ? -offset_minutes : offset_minutes) % (24 * 60);
    const auto two_digits = [](long long n) {
        return std::string(1, char('0' + n / 10)) + char('0' + n % 10);
    };
    return format_local(moment, "%Y-%m-%dT%H:%M:%S") + (offset_minutes < 0 ? "-" : "+") +
           two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
}

bool is_webhook_address(std::string_view url) {
    if (url.empty() || url.size() > 4096) {
        return false;
    }
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes above 0x7F pass, so only ASCII blanks and control characters are turned away here.
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    std::string_view rest;
    const auto starts_with_scheme = [&](std::string_view scheme) {
        // An address that is nothing but the scheme fails here, as no host could follow.
        if (url.size() <= scheme.size()) {
            return false;
        }
        for (size_t i = 0; i < scheme.size(); ++i) {
            const char c = url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i];
            if (c != scheme[i]) {
                return false;
            }
        }
        rest = url.substr(scheme.size());
        return true;
    };
    if (!starts_with_scheme("https://") && !starts_with_scheme("http://")) {
        return false;
    }
    const auto host_end = rest.find_first_of("/?#");
    return host_end != 0 && !rest.empty();
}

std::string discord_api_address(std::string url) {
    static constexpr std::string_view UNVERSIONED = "/api/webhooks/";
    const auto scheme_end = url.find("://");
    const auto path_start = url.find('/', scheme_end == std::string::npos ? 0 : scheme_end + 3);
    // The match must begin where the path does, so "/api/v10/webhooks/..." does not match and gets
    // no second version.
    if (path_start != std::string::npos && url.compare(path_start, UNVERSIONED.size(), UNVERSIONED) == 0) {
        url.insert(path_start + 5, DISCORD_API_VERSION);  // after "/api/"
    }
    return url;
}

std::string without_mentions(NotifyKind kind, std::string_view detail) {
    // Look-alike full-width signs: the text reads the same, the service sees no mention.
    std::string text;
    // A replaced sign grows from one byte to three, so the result can be longer than this. Going
    // byte by byte cannot split a character, since ASCII values never occur inside a multi-byte
    // UTF-8 sequence.
    text.reserve(detail.size());
    for (const char c : detail) {
        if ((kind == NotifyKind::WeCom || kind == NotifyKind::Feishu) && c == '<') {
            text += "＜";
        } else if ((kind == NotifyKind::WeCom || kind == NotifyKind::Feishu) && c == '>') {
            text += "＞";
        } else if (kind == NotifyKind::DingTalk && c == '@') {
            text += "＠";
        } else {
            text += c;
        }
    }
    return text;
}

WebhookRequest build_webhook_request(const WebhookTarget& target, const WebhookMessage& message,
                                     Clock::time_point now) {
    WebhookRequest request{target.url, {}};
    Json body = Json::object();
    switch (target.kind) {
        case NotifyKind::Discord:
            request.url = discord_api_address(std::move(request.url));
            body["content"] = message.text;
            // A player's name such as "@everyone" must not ping the whole server.
            body["allowed_mentions"] = Json{{"parse", Json::array()}};
            break;
        case NotifyKind::WeCom:
        case NotifyKind::DingTalk:
            body["msgtype"] = "text";
            body["text"] = Json{{"content", message.text}};
            if (target.kind == NotifyKind::DingTalk && !target.secret.empty()) {
                const long long timestamp =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
                request.url = request.url.substr(0, request.url.find('#'));
                request.url += request.url.find('?') == std::string::npos ? '?' : '&';
                // Base64 may contain "+", "/" and "=", which have to be percent-encoded to survive
                // in a query.
                request.url += "timestamp=" + std::to_string(timestamp) +
                               "&sign=" + url_encoded(dingtalk_signature(target.secret, timestamp));
            }
            break;
        case NotifyKind::Feishu:
            if (!target.secret.empty()) {
                const long long timestamp = seconds_since_epoch(now);
                body["timestamp"] = std::to_string(timestamp);
                body["sign"] = feishu_signature(target.secret, timestamp);
            }
            body["msg_type"] = "text";
            body["content"] = Json{{"text", message.text}};
            break;
        case NotifyKind::Json:
            body["event"] = message.event_id;
            body["text"] = message.text;
            // This is the message's own time, not the moment of sending in now.
            body["time"] = iso_local_time(message.time);
            body["server"] = message.server;
            break;
    }
    request.body = json_text(body);
    return request;
}

}  // namespace vq
