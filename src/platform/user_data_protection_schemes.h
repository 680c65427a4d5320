#pragma once
// Scheme prefixes of the protected form; both are recognised on every platform so that a file
// carried from one system to the other is not mistaken for a plain token.

#include <string_view>

namespace vq::platform {

inline constexpr std::string_view DPAPI_PREFIX = "dpapi:";
inline constexpr std::string_view SECRET_BOX_PREFIX = "secretbox:";

}  // namespace vq::platform
