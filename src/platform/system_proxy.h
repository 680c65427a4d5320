#pragma once
// The user's system proxy settings: on Windows those of the Internet Options (what the browser
// uses), read with WinHttpGetIEProxyConfigForCurrentUser; elsewhere the environment's variables
// are the system's settings, and libcurl reads those itself.

#include <optional>
#include <string>

namespace vq::platform {

struct SystemProxySettings {
    // "host:port", or per scheme "http=host:port;https=host:port" (WinINet's form).
    std::string proxy;
    // Hosts reached directly: "<local>;*.example.com;10.*" (WinINet's form).
    std::string bypass;
};

// Nothing when no fixed proxy is set (none at all, or only automatic detection or a script).
// Never throws.
std::optional<SystemProxySettings> system_proxy_settings();

}  // namespace vq::platform
