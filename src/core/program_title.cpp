#include "core/program_version.h"

#ifndef VQ_TEST_BUILD
#error "VQ_TEST_BUILD must be set by the build"
#endif

namespace vq {

bool is_test_build() {
    return VQ_TEST_BUILD != 0;
}

std::string program_title(std::string_view version) {
    std::string title = std::string(PROGRAM_NAME) + " " + std::string(version);
    if (is_test_build()) {
        title += " " + std::string(TEST_BUILD_MARK);
    }
    return title;
}

}  // namespace vq
