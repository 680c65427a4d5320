#pragma once
// HMAC-SHA256 (RFC 2104) through libsodium, for the signatures some web-hook services ask of a
// message. The key may have any length, as those services' secrets do.

#include <string>
#include <string_view>

namespace vq::net {

// The 32-byte authentication code of `message` under `key`, as raw bytes. Throws
// std::runtime_error when libsodium cannot start.
std::string hmac_sha256(std::string_view key, std::string_view message);

}  // namespace vq::net
