#pragma once
// One notification as the chosen service wants it: the address to POST to and the JSON body of a
// text message, signed where the service asks for it.
//   discord   {"content": text} (mentions in the text do not ping anyone), on the versioned API path
//   wecom     {"msgtype": "text", "text": {"content": text}}
//   dingtalk  {"msgtype": "text", "text": {"content": text}}; with a secret, the address gains
//             timestamp (ms) and sign = URL-encoded base64(HMAC-SHA256(key secret,
//             "timestamp\nsecret"))
//   feishu    {"msg_type": "text", "content": {"text": text}}; with a secret, the body gains
//             timestamp (s) and sign = base64(HMAC-SHA256(key "timestamp\nsecret", ""))
//   json      {"event": id, "text": text, "time": local ISO 8601 with offset, "server": name}

#include <string>
#include <string_view>

#include "core/clock.h"
#include "notify/notify_kind.h"

namespace vq {

// Where notifications go. Holds secrets: the address (it carries the service's token) and the
// signing secret are never logged or shown.
struct WebhookTarget {
    NotifyKind kind = NotifyKind::Json;
    std::string url;
    std::string secret;  // "" when the service does not sign
};

struct WebhookMessage {
    std::string event_id;  // as in notify_events; "test" for the test message
    std::string text;      // the whole text sent
    Clock::time_point time{};
    std::string server;
};

struct WebhookRequest {
    std::string url;
    std::string body;
};

// Discord's web hooks are posted to this version of its API ("/api/v10/webhooks/..."), whose
// answers say their waits in seconds.
inline constexpr std::string_view DISCORD_API_VERSION = "v10/";
// A Discord hook's address on the versioned API path; an address already versioned, or not of
// the form "…/api/webhooks/…", is kept as it is.
std::string discord_api_address(std::string url);

// A detail from outside (a player's name) that cannot mention anyone in the service's text:
// "<" and ">" of WeCom's <@id> and Feishu's <at …> tags, DingTalk's "@", become their
// full-width look-alikes. Other kinds: as it is (Discord's mentions are switched off in the body).
std::string without_mentions(NotifyKind kind, std::string_view detail);

// `now` is when the request is signed (the services refuse old signatures).
WebhookRequest build_webhook_request(const WebhookTarget& target, const WebhookMessage& message,
                                     Clock::time_point now);

// The signatures, base64 (not yet URL-encoded).
std::string dingtalk_signature(std::string_view secret, long long timestamp_ms);
std::string feishu_signature(std::string_view secret, long long timestamp_s);

// Percent-encoding of everything but the unreserved characters (RFC 3986).
std::string url_encoded(std::string_view text);

// A local moment as ISO 8601 with the local offset, e.g. "2026-12-15T10:00:00+08:00".
std::string iso_local_time(Clock::time_point moment);

// True for an http:// or https:// address with a host and no blanks or control characters.
bool is_webhook_address(std::string_view url);

}  // namespace vq
