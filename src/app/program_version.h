#pragma once
// The program's version as shipped. It is defined in a file of its own, so that a build of the
// same program as another version (the update demo) differs in that one object file.

#include <string_view>

namespace vq {

extern const std::string_view LOCAL_VERSION;

}  // namespace vq
