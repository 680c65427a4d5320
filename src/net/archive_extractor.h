#pragma once
// Unpacks a downloaded archive (ZIP, tar.gz and the other formats libarchive reads) into a folder.
// Every entry stays inside that folder: an entry whose path is absolute, has a drive prefix or
// climbs out with "..", a symbolic or hard link, a device and an entry that would be written
// through a link already in the folder are all skipped, never written.

#include <filesystem>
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

// Throws ArchiveError when the archive cannot be read, and std::filesystem::filesystem_error
// when a file cannot be written.
ExtractResult extract_archive(const std::filesystem::path& archive_file,
                              const std::filesystem::path& target_dir);

// Whether a stored entry path names a place inside the target folder ("a/b", "./a"), judged by
// its text alone.
bool is_contained_entry_path(const std::string& entry_path);

}  // namespace vq::net
