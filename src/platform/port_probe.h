#pragma once
// Whether something already accepts TCP connections on a local port.

#include <chrono>

namespace vq::platform {

// Connects over IPv4 to 127.0.0.1:port with a time-out and closes again. True only when the
// connection was accepted; a refusal, a time-out or any error counts as a free port.
bool local_port_accepts(int port, std::chrono::milliseconds timeout);

}  // namespace vq::platform
