#include "web/request_checks.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vq::web {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// HTTP's optional white space around header values is spaces and tabs only.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The Host header names `name` (compared without regard to case), with or without our port.
bool host_names(std::string_view host, std::string_view name, int port) {
    if (name.empty()) {
        return false;
    }
    const std::string text = lower(trim(host));
    const std::string base = lower(name);
    return text == base || text == base + ":" + std::to_string(port);
}

}  // namespace

bool is_local_host_header(std::string_view host, int port) {
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
        if (host_names(host, name, port)) {
            return true;
        }
    }
    return false;
}

bool is_own_host_header(std::string_view host, int port, std::string_view local_address,
                        std::string_view machine_name) {
    const std::string address(local_address);
    const std::string bracketed = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return is_local_host_header(host, port) || host_names(host, bracketed, port) ||
           host_names(host, machine_name, port) ||
           (!machine_name.empty() && host_names(host, std::string(machine_name) + ".local", port));
}

bool sent_by_page(std::string_view requested_with, std::string_view fetch_site) {
    return lower(trim(requested_with)) == "xmlhttprequest" || lower(trim(fetch_site)) == "same-origin";
}

bool is_loopback_address(std::string_view address) {
    const std::string text = lower(address);
    if (text == "::1") {
        return true;
    }
    std::string_view v4(text);
    if (v4.starts_with("::ffff:")) {
        v4.remove_prefix(7);
    }
    return v4.starts_with("127.") && std::all_of(v4.begin(), v4.end(), [](char c) {
               return c == '.' || std::isdigit(static_cast<unsigned char>(c));
           });
}

bool origin_matches_host(std::string_view origin, std::string_view host, bool https) {
    const std::string text = lower(trim(origin));
    const std::string own = lower(trim(host));
    return text == "http://" + own || (https && text == "https://" + own);
}

bool is_ip_address(std::string_view text) {
    if (text.empty() || text.size() > 45) {
        return false;
    }
    if (text.find(':') != std::string_view::npos) {
        // IPv6: at least two colons (an IPv4 address with a port has one), hex digits, and dots
        // only in an IPv4 tail.
        const size_t last_colon = text.rfind(':');
        return std::count(text.begin(), text.end(), ':') >= 2 &&
               text.substr(0, last_colon).find('.') == std::string_view::npos &&
               std::all_of(text.begin(), text.end(), [](char c) {
                   return c == ':' || c == '.' || std::isxdigit(static_cast<unsigned char>(c));
               });
    }
    int parts = 0;
    while (true) {
        const size_t dot = std::min(text.find('.'), text.size());
        const std::string_view part = text.substr(0, dot);
        int value = -1;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || error != std::errc() || end != part.data() + part.size() ||
            value > 255) {
            return false;
        }
        ++parts;
        if (dot == text.size()) {
            break;
        }
        text.remove_prefix(dot + 1);
    }
    return parts == 4;
}

std::optional<std::string> forwarded_client(std::string_view forwarded_for) {
    const size_t comma = forwarded_for.rfind(',');
    const std::string_view last =
        trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    if (!is_ip_address(last)) {
        return std::nullopt;
    }
    return lower(last);
}

std::vector<std::string> parse_trusted_proxies(std::string_view text) {
    std::vector<std::string> addresses;
    const auto separator = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty()) {
        const auto begin = std::find_if_not(text.begin(), text.end(), separator);
        const auto end = std::find_if(begin, text.end(), separator);
        const std::string_view entry(begin, static_cast<size_t>(end - begin));
        if (!entry.empty()) {
            if (!is_ip_address(entry) || addresses.size() >= MAX_TRUSTED_PROXIES) {
                return {};
            }
            addresses.push_back(lower(entry));
        }
        text.remove_prefix(static_cast<size_t>(end - text.begin()));
    }
    return addresses;
}

std::vector<std::string> cookie_values(std::string_view cookie_header, std::string_view name) {
    std::vector<std::string> values;
    while (!cookie_header.empty() && values.size() < MAX_SESSION_COOKIES) {
        const size_t end = std::min(cookie_header.find(';'), cookie_header.size());
        const std::string_view pair = trim(cookie_header.substr(0, end));
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == name) {
            values.emplace_back(trim(pair.substr(equals + 1)));
        }
        cookie_header.remove_prefix(std::min(end + 1, cookie_header.size()));
    }
    return values;
}

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::optional<int> parse_log_lines(const std::optional<std::string>& text, int fallback) {
    if (!text) {
        return fallback;
    }
    int value = -1;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (text->empty() || error != std::errc() || end != text->data() + text->size() || value < 0 ||
        value > MAX_LOG_LINES) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> bearer_token(std::string_view authorization) {
    constexpr std::string_view SCHEME = "bearer";
    if (authorization.size() <= SCHEME.size() || authorization[SCHEME.size()] != ' ') {
        return std::nullopt;
    }
    for (size_t i = 0; i < SCHEME.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != SCHEME[i]) {
            return std::nullopt;
        }
    }
    std::string_view token = authorization.substr(SCHEME.size());
    token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
    const bool well_formed =
        !token.empty() && token.size() <= MAX_BEARER_TOKEN &&
        std::all_of(token.begin(), token.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
    return well_formed ? std::optional<std::string>(token) : std::nullopt;
}

}  // namespace vq::web
