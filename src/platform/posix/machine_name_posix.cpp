#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/machine_name.h"

namespace vq::platform {

std::string machine_name() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

}  // namespace vq::platform
