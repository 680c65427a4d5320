#include "net/proxy_choice.h"

#include <vector>

namespace vq::net {
namespace {

constexpr std::string_view PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                                "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
// A system setting longer than this is not one a user typed.
constexpr size_t MAX_SETTING_LENGTH = 4096;

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find_first_of(separators, at), text.size());
        if (end > at) {
            parts.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

// The entry for `scheme` in "http=a:1;https=b:2", or a plain "a:1" for every scheme.
std::string proxy_for_scheme(std::string_view setting, std::string_view scheme) {
    std::string plain;
    for (const auto entry : split(setting, "; \t")) {
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            plain = plain.empty() ? std::string(entry) : plain;
        } else if (entry.substr(0, equals) == scheme) {
            return std::string(entry.substr(equals + 1));
        }
    }
    return plain;
}

// WinINet's bypass list in libcurl's form: "<local>" is this machine's names, "*.x.com" is ".x.com";
// patterns libcurl cannot express (a "*" inside) are left out.
std::string no_proxy_list(std::string_view bypass) {
    std::string list;
    const auto add = [&](std::string_view host) {
        if (!host.empty()) {
            list += (list.empty() ? "" : ",") + std::string(host);
        }
    };
    for (auto entry : split(bypass, "; \t")) {
        if (entry == "<local>") {
            add("localhost");
            add("127.0.0.1");
            add("::1");
        } else if (entry == "*") {
            add("*");
        } else {
            if (entry.starts_with("*.")) {
                entry.remove_prefix(1);
            }
            if (entry.find('*') == std::string_view::npos) {
                add(entry);
            }
        }
    }
    return list;
}

}  // namespace

std::optional<ProxyChoice> choose_system_proxy(std::string_view url, const EnvironmentLookup& environment,
                                               const std::optional<platform::SystemProxySettings>& system) {
    for (const auto name : PROXY_VARIABLES) {
        if (const auto value = environment(name); value && !value->empty()) {
            return std::nullopt;
        }
    }
    if (!system || system->proxy.size() > MAX_SETTING_LENGTH || system->bypass.size() > MAX_SETTING_LENGTH) {
        return std::nullopt;
    }
    const std::string_view scheme = url.starts_with("https:") ? "https" : "http";
    std::string proxy = proxy_for_scheme(system->proxy, scheme);
    if (proxy.empty()) {
        return std::nullopt;
    }
    if (proxy.find("://") == std::string::npos) {
        proxy = "http://" + proxy;  // the system's proxies are HTTP proxies
    }
    return ProxyChoice{proxy, no_proxy_list(system->bypass)};
}

}  // namespace vq::net
