#include <cerrno>

#include "platform/file_errors.h"

namespace vq::platform {

bool is_access_denied_or_in_use(const std::error_code& error) {
    if (error.category() != std::generic_category() && error.category() != std::system_category()) {
        return false;
    }
    switch (error.value()) {
        case EACCES:
        case EPERM:
        case EBUSY:
        case ETXTBSY:
            return true;
        default:
            return false;
    }
}

}  // namespace vq::platform
