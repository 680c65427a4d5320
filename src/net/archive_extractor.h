#pragma once
// Unpacks a downloaded archive (ZIP, tar.gz and the other formats libarchive reads) into a folder.
// Every entry stays inside that folder: an entry whose path is absolute, has a drive prefix or
// climbs out with "..", a symbolic or hard link, a device and an entry that would be written
// through a link already in the folder are all skipped, never written.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vq::net {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ExtractResult {
    size_t files_written = 0;
    std::vector<std::string> skipped;  // entry paths as stored in the archive
};

enum class UnsafeEntryPaths {
    Skip,       // such an entry is not written
    DropParts,  // its drive or root prefix and its "." and ".." parts are dropped: "../a/./b" → "a/b"
};

// Bounds for an archive whose every entry must land as it is (a program's release): breaking one
// refuses the whole archive (ArchiveError) instead of skipping an entry. Zero: no bound.
struct ExtractLimits {
    size_t max_entries = 0;
    std::uint64_t max_total_bytes = 0;  // bytes written, whatever the entries claim
    std::uint64_t max_ratio = 0;        // bytes written per byte of archive (archives in memory)
    // Every name must be one Windows keeps as it is: no reserved device name (CON, NUL, COM1, ...
    // with or without an extension), no trailing dot or space, none of <>:"|?* or control
    // characters; and no two entries may name one place, also when only their case differs.
    bool portable_names = false;
};

// Throws ArchiveError when the archive cannot be read, and std::filesystem::filesystem_error
// (with the operating system's error, such as a full disk) when a file cannot be written.
ExtractResult extract_archive(const std::filesystem::path& archive_file,
                              const std::filesystem::path& target_dir,
                              UnsafeEntryPaths unsafe_paths = UnsafeEntryPaths::Skip);
// The same from an open, seekable stream, read from its start.
ExtractResult extract_archive(std::istream& archive_stream, const std::filesystem::path& target_dir,
                              UnsafeEntryPaths unsafe_paths = UnsafeEntryPaths::Skip);
// The same from bytes in memory, within `limits`.
ExtractResult extract_archive_bytes(std::string_view archive_bytes, const std::filesystem::path& target_dir,
                                    UnsafeEntryPaths unsafe_paths, const ExtractLimits& limits);

// Why a relative entry path ("a/b") is not one Windows keeps as it is; nothing when it is.
std::optional<std::string> non_portable_name_reason(const std::string& entry_path);

// The entry path with its drive or root prefix and its "." and ".." parts dropped, joined by
// "/"; nothing when no name is left or a part holds a colon (another drive, an NTFS stream).
std::optional<std::string> entry_path_without_unsafe_parts(const std::string& entry_path);

// Whether a stored entry path names a place inside the target folder ("a/b", "./a"), judged by
// its text alone.
bool is_contained_entry_path(const std::string& entry_path);

}  // namespace vq::net
