#include <system_error>

#include "platform/file_replace.h"

namespace vq::platform {

std::optional<std::filesystem::path> replace_file_in_use(const std::filesystem::path& staged,
                                                         const std::filesystem::path& destination,
                                                         std::string_view) {
    // rename(2) replaces the destination atomically, a running executable included.
    std::error_code error;
    std::filesystem::rename(staged, destination, error);
    if (error) {
        throw FileReplaceError("cannot move the new file into place", staged, destination, error);
    }
    return std::nullopt;
}

}  // namespace vq::platform
