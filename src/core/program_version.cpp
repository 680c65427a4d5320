// Kept alone in its object file: an executable that links its own definition of LOCAL_VERSION
// (the update demo's newer version) leaves this one unused.
#include "core/program_version.h"

#ifndef VQ_PROGRAM_VERSION
#error "VQ_PROGRAM_VERSION must be set by the build"
#endif

namespace vq {

extern const std::string_view LOCAL_VERSION = VQ_PROGRAM_VERSION;

}  // namespace vq
