// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include "platform/system_proxy.h"
#include "platform/windows/utf8_windows.h"

namespace vq::platform {
namespace {

// Takes a string WinHTTP allocated: its text, the memory freed.
std::string take(LPWSTR text) {
    if (text == nullptr) {
        return {};
    }
    std::string result = windows::narrow(text);
    GlobalFree(text);
    return result;
}

}  // namespace

std::optional<SystemProxySettings> system_proxy_settings() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return std::nullopt;
    }
    take(config.lpszAutoConfigUrl);
    SystemProxySettings settings{take(config.lpszProxy), take(config.lpszProxyBypass)};
    if (settings.proxy.empty()) {
        return std::nullopt;
    }
    return settings;
}

}  // namespace vq::platform
