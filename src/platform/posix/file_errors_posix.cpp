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

bool is_disk_full(const std::error_code& error) {
    return error == std::errc::no_space_on_device
#ifdef EDQUOT
           || (error.category() == std::generic_category() && error.value() == EDQUOT)
#endif
        ;
}

}  // namespace vq::platform
