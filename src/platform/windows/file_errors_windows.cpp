#include <windows.h>

#include "platform/file_errors.h"

namespace vq::platform {

bool is_access_denied_or_in_use(const std::error_code& error) {
    // The standard library reports Win32 codes through the system category and C runtime
    // codes through the generic one; either may arrive.
    if (error.category() == std::system_category()) {
        switch (error.value()) {
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_BUSY:
            case ERROR_DIR_NOT_EMPTY:  // a file below is still held open while being deleted
                return true;
            default:
                break;
        }
    }
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy;
}

bool is_disk_full(const std::error_code& error) {
    if (error.category() == std::system_category() &&
        (error.value() == ERROR_DISK_FULL || error.value() == ERROR_HANDLE_DISK_FULL)) {
        return true;
    }
    return error == std::errc::no_space_on_device;
}

}  // namespace vq::platform
