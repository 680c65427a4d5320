#pragma once
// The name of this computer as its owner set it (the host name on Linux, the device name on
// Windows), which the notifications say their server is on.

#include <string>

namespace vq::platform {

// UTF-8; "" when the system does not say.
std::string machine_name();

}  // namespace vq::platform
