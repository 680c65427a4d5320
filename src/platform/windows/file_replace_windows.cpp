#include <string>
#include <system_error>

#include "platform/file_replace.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> free_aside_name(const fs::path& file, std::string_view suffix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = file;
        aside +=
            fs::path(std::string(suffix) + (attempt == 0 ? std::string() : "-" + std::to_string(attempt)));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(aside, error)) || fs::remove(aside, error)) {
            return aside;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<fs::path> replace_file_in_use(const fs::path& staged, const fs::path& destination,
                                            std::string_view aside_suffix) {
    std::error_code error;
    std::optional<fs::path> aside;
    if (fs::exists(fs::symlink_status(destination, error))) {
        aside = free_aside_name(destination, aside_suffix);
        if (!aside) {
            throw FileReplaceError("no free name to move the old file to", staged, destination,
                                   std::make_error_code(std::errc::file_exists));
        }
        fs::rename(destination, *aside, error);
        if (error) {
            throw FileReplaceError("cannot move the old file aside", staged, destination, error);
        }
    }
    fs::rename(staged, destination, error);
    if (error) {
        if (!aside) {
            throw FileReplaceError("cannot move the new file into place", staged, destination, error);
        }
        std::error_code back;
        fs::rename(*aside, destination, back);
        throw FileReplaceError("cannot move the new file into place", staged, destination, error,
                               back ? aside : std::nullopt);
    }
    return aside;
}

}  // namespace vq::platform
