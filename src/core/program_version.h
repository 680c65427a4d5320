#pragma once
// The program's name and its version as shipped. The version is defined in a file of its own, so
// that a build of the same program as another version (the update demo) differs in that one
// object file.

#include <string_view>

namespace vq {

inline constexpr std::string_view PROGRAM_NAME = "Velquarry服务器管理器";

extern const std::string_view LOCAL_VERSION;

}  // namespace vq
