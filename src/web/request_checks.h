#pragma once
// Small pure checks on what a request brings: Host and Origin headers, the remote address,
// cookies, the nesting depth of a JSON body, the `lines` query value. Kept free of the HTTP
// library so they are tested on their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::web {

inline constexpr int MAX_JSON_DEPTH = 64;
inline constexpr int MAX_LOG_LINES = 500;
// How many values of one cookie are taken from a request: more than a request's headers (32 KiB)
// can hold, so that every one is looked at (others planted in front cannot push ours out).
inline constexpr size_t MAX_SESSION_COOKIES = 4096;

// Without a password only the local machine may use the web control end: the Host header must
// name it (localhost, 127.0.0.1 or [::1], with or without our port), which defeats DNS rebinding.
bool is_local_host_header(std::string_view host, int port);
// With a password the web control end listens on every interface; the Host header must still name
// this machine: a name above, `local_address` (the address the client reached), or the machine's
// own name (also as name.local, its name on the local network), with or without our port. Any
// other name may be a stranger's that was pointed at this machine to reach it from a browser.
bool is_own_host_header(std::string_view host, int port, std::string_view local_address,
                        std::string_view machine_name);
// A request the page itself sent: it names itself with X-Requested-With (which a plain cross-site
// request cannot carry), or the browser says it comes from the same origin.
bool sent_by_page(std::string_view requested_with, std::string_view fetch_site);
// 127.0.0.0/8, ::1 and their IPv4-mapped forms.
bool is_loopback_address(std::string_view address);
// A state-changing request that names an Origin must come from the page itself: http://<Host>,
// or, when a trusted reverse proxy says the page was reached over TLS, https://<Host>.
bool origin_matches_host(std::string_view origin, std::string_view host, bool https = false);
// A numeric IPv4 or IPv6 address as text (no names, no port, no zone).
bool is_ip_address(std::string_view text);
// The client address a reverse proxy put last in X-Forwarded-For (the one it saw itself; those
// before it came from the client and prove nothing); nothing when that is not an address.
std::optional<std::string> forwarded_client(std::string_view forwarded_for);
// The trusted-proxy setting's text: addresses separated by commas or white space; at most
// MAX_TRUSTED_PROXIES, and nothing at all when any entry is not an address (a mistyped setting
// trusts nobody rather than somebody unintended).
inline constexpr size_t MAX_TRUSTED_PROXIES = 16;
std::vector<std::string> parse_trusted_proxies(std::string_view text);
// The token of an Authorization header "Bearer <token>" (the scheme in any case, one or more spaces,
// a token of letters, digits, "-", "_" and ".", at most MAX_BEARER_TOKEN characters); nothing for
// any other header.
inline constexpr size_t MAX_BEARER_TOKEN = 128;
std::optional<std::string> bearer_token(std::string_view authorization);
// The values of one cookie in a Cookie header, in the order given (the same name may come more
// than once: cookies of several paths, or another service's on the same host); at most
// MAX_SESSION_COOKIES.
std::vector<std::string> cookie_values(std::string_view cookie_header, std::string_view name);
// True when no array or object in the text nests deeper than `max_depth` (strings are skipped,
// so brackets inside them do not count). Checked before parsing, so a deep body costs nothing.
bool json_depth_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);
// The `lines` query value: a whole number 0–500; absent gives `fallback`; anything else nothing.
std::optional<int> parse_log_lines(const std::optional<std::string>& text, int fallback = 200);

}  // namespace vq::web
