#pragma once
// Small pure checks on what a request brings: Host and Origin headers, the remote address,
// cookies, the nesting depth of a JSON body, the `lines` query value. Kept free of the HTTP
// library so they are tested on their own.

#include <optional>
#include <string>
#include <string_view>

namespace vq::web {

inline constexpr int MAX_JSON_DEPTH = 64;
inline constexpr int MAX_LOG_LINES = 500;

// Without a password only the local machine may use the web control end: the Host header must
// name it (localhost, 127.0.0.1 or [::1], with or without our port), which defeats DNS rebinding.
bool is_local_host_header(std::string_view host, int port);
// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool is_loopback_address(std::string_view address);
// A state-changing request that names an Origin must come from the page itself.
bool origin_matches_host(std::string_view origin, std::string_view host);
// The value of one cookie in a Cookie header; "" when it is not there.
std::string cookie_value(std::string_view cookie_header, std::string_view name);
// True when no array or object in the text nests deeper than `max_depth` (strings are skipped,
// so brackets inside them do not count). Checked before parsing, so a deep body costs nothing.
bool json_depth_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);
// The `lines` query value: a whole number 0–500; absent gives `fallback`; anything else nothing.
std::optional<int> parse_log_lines(const std::optional<std::string>& text, int fallback = 200);

}  // namespace vq::web
