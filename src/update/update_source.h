#pragma once
// Where updates come from and whom to trust: the update server's base address (a build setting,
// overridden at run time by VELQUARRY_UPDATE_URL when that is set and not empty), its resources
// (version.json names the package file) and the package's detached signature, and the
// publisher's public key. Only https is used, except for a test server on this machine.

#include <string>
#include <string_view>

#include "net/signature.h"

namespace vq {

inline constexpr std::string_view UPDATE_URL_VARIABLE = "VELQUARRY_UPDATE_URL";
// The package's name when a release does not name another.
inline constexpr std::string_view PACKAGE_FILE_NAME = "Velquarry服务器管理器.zip";

struct UpdateSource {
    std::string base_url;  // scheme, host and port, no trailing "/"
    net::PublicKey publisher_key{};

    std::string version_url() const { return base_url + "/version.json"; }
    std::string changelog_url() const { return base_url + "/changelog.json"; }
    // The package name travels percent-encoded as UTF-8.
    std::string package_url(std::string_view file_name = PACKAGE_FILE_NAME) const;
};

// Whether updates may be fetched from `base_url`: https anywhere, plain http only from this
// machine (127.0.0.1, ::1, localhost), where test servers run.
bool is_allowed_update_base(std::string_view base_url);

// The source this build was made for, with the run-time override of the address.
UpdateSource configured_update_source();

// "velquarry-update 1\n{version}\n{hex SHA-512 of the package}\n": what the publisher signs, so a
// genuinely signed package cannot be passed off as another version.
std::string signed_package_message(std::string_view version, std::string_view package_sha512_hex);

// Percent-encodes every byte outside the unreserved set and "/".
std::string percent_encode_path(std::string_view utf8_path);

}  // namespace vq
