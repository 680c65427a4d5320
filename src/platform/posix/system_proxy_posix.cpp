#include "platform/system_proxy.h"

namespace vq::platform {

std::optional<SystemProxySettings> system_proxy_settings() {
    return std::nullopt;  // the environment's proxy variables, which libcurl reads itself
}

}  // namespace vq::platform
