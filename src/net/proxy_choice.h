#pragma once
// Which proxy a request goes through when the environment names none: libcurl honours the proxy
// variables (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY, in either case) by itself; without any
// of them, the system's settings (Windows: the Internet Options) are used, in libcurl's terms.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_proxy.h"

namespace vq::net {

struct ProxyChoice {
    std::string proxy;     // CURLOPT_PROXY: "http://host:port"
    std::string no_proxy;  // CURLOPT_NOPROXY: "localhost,.example.com"
    bool operator==(const ProxyChoice&) const = default;
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The system proxy for `url` (its scheme picks a per-scheme entry), or nothing: a proxy variable
// is set (libcurl's choice stands), the system names no proxy, or none for this scheme.
std::optional<ProxyChoice> choose_system_proxy(std::string_view url, const EnvironmentLookup& environment,
                                               const std::optional<platform::SystemProxySettings>& system);

}  // namespace vq::net
