#pragma once
// Unpacks a downloaded archive (ZIP, tar.gz and the other formats libarchive reads) into a folder.
// Every entry stays inside that folder: an entry whose path is absolute, has a drive prefix or
// climbs out with "..", a symbolic or hard link, a device and an entry that would be written
// through a link already in the folder are all skipped, never written.

#include <filesystem>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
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

// Throws ArchiveError when the archive cannot be read, and std::filesystem::filesystem_error
// when a file cannot be written.
ExtractResult extract_archive(const std::filesystem::path& archive_file,
                              const std::filesystem::path& target_dir,
                              UnsafeEntryPaths unsafe_paths = UnsafeEntryPaths::Skip);
// The same from an open, seekable stream, read from its start.
ExtractResult extract_archive(std::istream& archive_stream, const std::filesystem::path& target_dir,
                              UnsafeEntryPaths unsafe_paths = UnsafeEntryPaths::Skip);

// The entry path with its drive or root prefix and its "." and ".." parts dropped, joined by
// "/"; nothing when no name is left or a part holds a colon (another drive, an NTFS stream).
std::optional<std::string> entry_path_without_unsafe_parts(const std::string& entry_path);

// Whether a stored entry path names a place inside the target folder ("a/b", "./a"), judged by
// its text alone.
bool is_contained_entry_path(const std::string& entry_path);

}  // namespace vq::net
