#pragma once
// The signed description of a release that version.json carries: which product, platform and
// channel it is for, its version, a serial number that only grows, when it expires, and the
// package's file name, size and SHA-512. The release key signs a fixed text made of these
// fields, so the JSON around it may be spelt any way. A client keeps the highest serial it has
// accepted and refuses anything lower, so that nobody on the way can hold it on an older release
// or replay an old file for ever: every file expires.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/signature.h"

namespace vq {

inline constexpr std::string_view RELEASE_PRODUCT = "velquarry-server-manager";
inline constexpr std::string_view DEFAULT_RELEASE_CHANNEL = "stable";
inline constexpr int DEFAULT_METADATA_EXPIRY_DAYS = 30;
// The package is held in memory from its download to its unpacking (see package_download.h).
inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 512ULL * 1024 * 1024;
// Beside the settings: the highest serial this program has accepted.
inline constexpr std::string_view RELEASE_SERIAL_FILE = "update_serial.txt";

// "windows-x64" or "linux-x64": the platform this build runs on.
std::string_view this_release_platform();

struct ReleaseMetadata {
    std::string product;
    std::string platform;
    std::string channel;
    std::string version;
    std::uint64_t serial = 0;
    std::int64_t expires = 0;  // seconds since 1970-01-01 00:00 UTC
    std::string package_file;  // a plain file name below the update server's base
    std::uint64_t package_size = 0;
    std::string package_sha512;  // 128 lower-case hex digits

    bool operator==(const ReleaseMetadata&) const = default;
};

// Refused metadata; the text says why, for the user.
class MetadataRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the release key signs: one "name=value" line per field after a fixed first line.
std::string canonical_metadata_bytes(const ReleaseMetadata& metadata);

// version.json for `metadata` with its signature (raw bytes): the fields, "version" among them
// for older readers, and "signature" in base64.
std::string metadata_document(const ReleaseMetadata& metadata, std::string_view signature);
// Signs with a 64-byte secret key and returns the document.
std::string signed_metadata_document(const ReleaseMetadata& metadata, std::string_view secret_key);

// The fields of a document, checked for form only (no signature, no expiry). Throws
// MetadataRefused.
ReleaseMetadata metadata_fields(const nlohmann::ordered_json& document);

struct MetadataExpectations {
    net::PublicKey key{};
    std::string channel{DEFAULT_RELEASE_CHANNEL};
    std::string platform{this_release_platform()};
    std::uint64_t highest_serial = 0;
    std::chrono::system_clock::time_point now{};
};

// The release a document describes, when it is signed by the release key, for this product,
// platform and channel, not older than what was seen, not expired, and names a package this
// program can take. Throws MetadataRefused with the reason otherwise.
ReleaseMetadata verify_release_metadata(const nlohmann::ordered_json& document,
                                        const MetadataExpectations& expected);

// Whether a text is a package file name this program fetches: a plain name, no folder, no
// control characters, not hidden.
bool is_plain_package_file_name(std::string_view name);

// The highest serial accepted so far; 0 when none was stored or the file is not one of ours.
std::uint64_t read_highest_serial(const std::filesystem::path& file);
// Stores `serial` when it is higher than the stored one. Throws std::runtime_error when the file
// cannot be written.
void store_highest_serial(const std::filesystem::path& file, std::uint64_t serial);

}  // namespace vq
