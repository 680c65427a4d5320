#pragma once
// Standard base64 (RFC 4648, with padding), used for the protected form of secrets.

#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

std::string base64_encode(std::string_view bytes);
// Nothing when the text is not valid padded base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vq::platform
