#pragma once
// Fetching an update package into memory: its announced length is checked against the signed
// release metadata before the body, the transfer stops at the metadata's size, "更新包: {p}%"
// lines follow 8192-byte pieces, and then the bytes must have the metadata's SHA-512 and carry
// the publisher's detached signature for the version. The same bytes are unpacked afterwards: no
// file on disk is read twice, so nothing written there meanwhile can slip in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/activity_log.h"
#include "net/http_client.h"
#include "update/release_metadata.h"
#include "update/update_source.h"

namespace vq {

inline constexpr size_t MAX_SIGNATURE_ANSWER_BYTES = 1024;

// The progress line after a piece, when the whole part of the percentage is a multiple of 10.
std::optional<std::string> package_progress_line(std::uint64_t received, std::uint64_t total);

// A package whose size, digest and signature matched: unpack these bytes.
struct VerifiedPackage {
    std::string bytes;
};

// Told after every piece: bytes so far, and the size expected.
using PackageProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// Downloads the package `release` names and verifies it. Throws std::runtime_error with a
// readable reason on any failure (no answer, an error status, a package longer or shorter than
// the metadata says or with another digest, a missing or malformed signature, one that does not
// verify, the deadline or a cancel in `options`).
VerifiedPackage download_verified_package(const UpdateSource& source, const ReleaseMetadata& release,
                                          const net::GetOptions& options, ActivityLog& log,
                                          const PackageProgress& progress = {});

// Checks `bytes` against `release` and `signature_text` (the .sig file's base64 text); returns
// them as a verified package. Throws std::runtime_error as above.
VerifiedPackage verify_package_bytes(const UpdateSource& source, const ReleaseMetadata& release,
                                     std::string bytes, std::string_view signature_text);

}  // namespace vq
