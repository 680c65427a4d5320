#pragma once
// Replacing a file that may be in use without writing into it. On Linux one rename() puts the new
// file in place: atomic, and allowed over a running executable (writing into one fails, "text
// file busy"), so there is never a moment without the file. Windows lets a running executable or
// a loaded library be renamed but neither overwritten nor deleted, so there the old file is first
// renamed aside and the new one then renamed into its place.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vq::platform {

// The new file could not take its place. When `stranded_aside` is set, the old file was renamed
// aside and could not be put back either: the destination is missing, the old file lies at that
// path and the new one is still at `staged`; neither may be deleted until one is in place.
class FileReplaceError : public std::filesystem::filesystem_error {
public:
    FileReplaceError(const std::string& what, const std::filesystem::path& staged,
                     const std::filesystem::path& destination, std::error_code error,
                     std::optional<std::filesystem::path> stranded_aside = std::nullopt)
        : std::filesystem::filesystem_error(what, staged, destination, error),
          stranded_aside(std::move(stranded_aside)) {}
    std::optional<std::filesystem::path> stranded_aside;
};

// Puts `staged` (a finished file in the destination's folder) in place of `destination`. Where the
// old file has to go aside first (Windows), it is renamed to a free name beside it: destination +
// `aside_suffix`, or with "-1", "-2", … appended where an earlier leftover cannot be deleted.
// Returns where the old file went (nothing when it was replaced in one step or there was none).
// Throws FileReplaceError when the new file cannot take its place; unless stranded, the old file
// is then under its name and `staged` is left for the caller.
std::optional<std::filesystem::path> replace_file_in_use(const std::filesystem::path& staged,
                                                         const std::filesystem::path& destination,
                                                         std::string_view aside_suffix);

}  // namespace vq::platform
