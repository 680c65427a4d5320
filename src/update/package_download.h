#pragma once
// Fetching an update package: the ZIP streams to disk in 8192-byte pieces, with "更新包: {p}%"
// lines; then its detached signature is fetched and checked against the publisher's key for the
// version the server announced. The digest is taken from the file as it lies on disk, through one
// open handle, and the package is unpacked from that same handle: what is installed is exactly
// what was verified, even if the file on disk is swapped meanwhile.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/activity_log.h"
#include "net/http_client.h"
#include "update/update_source.h"

namespace vq {

inline constexpr size_t MAX_SIGNATURE_ANSWER_BYTES = 1024;
// Far beyond a release of the program; a server that sends more is not sending a release.
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 1024ULL * 1024 * 1024;

// The progress line after a piece, when the whole part of the percentage is a multiple of 10.
std::optional<std::string> package_progress_line(std::uint64_t received, std::uint64_t total);

// A downloaded package whose signature verified, held open: unpack it from `stream`, never by
// opening `file` again.
struct VerifiedPackage {
    std::filesystem::path file;
    std::unique_ptr<std::ifstream> stream;
};

// Downloads the package for `version` into `package_file` and verifies it. Throws
// std::runtime_error with a readable reason on any failure (no answer, an error status, a file
// that cannot be written or read, a missing or malformed signature, one that does not verify).
VerifiedPackage download_verified_package(const UpdateSource& source, const std::string& version,
                                          const std::filesystem::path& package_file,
                                          const net::GetOptions& options, ActivityLog& log);

// Opens `package_file` and checks it against `signature_text` (the .sig file's base64 text) as
// the package of `version`; returns it held open. Throws std::runtime_error as above.
VerifiedPackage verify_package_file(const UpdateSource& source, const std::string& version,
                                    const std::filesystem::path& package_file,
                                    std::string_view signature_text);

}  // namespace vq
