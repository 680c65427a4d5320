#pragma once
// Writes small real archives (tar.gz, zip, plain tar) for extraction tests, including entries
// that a careful extractor must refuse.

#include <filesystem>
#include <string>
#include <vector>

namespace vq::test {

struct ArchiveEntry {
    enum class Type { File, Folder, Symlink, Hardlink };
    std::string path;     // stored exactly as given ("../x", "/abs" included)
    std::string content;  // a file's bytes; a link's target
    Type type = Type::File;
    int mode = 0644;
};

enum class ArchiveFormat { TarGz, Zip, Tar };

// `block_size` pads a plain tar to a multiple of it (libarchive's default is 10240).
void write_archive(const std::filesystem::path& file, ArchiveFormat format,
                   const std::vector<ArchiveEntry>& entries, int block_size = 10240);

}  // namespace vq::test
