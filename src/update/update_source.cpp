/*
 * Settles where updates come from and which key checks them, builds package addresses and lays out
 * the text a package signature covers. configured_update_source fills in the base address that
 * package_url later extends. Whether that address may be used is a separate question for
 * is_allowed_update_base, which configured_update_source does not ask.
 */
#include "update/update_source.h"

#include "net/http_client.h"
#include "platform/paths.h"

#ifndef VQ_UPDATE_BASE_URL
#error "VQ_UPDATE_BASE_URL must be set by the build"
#endif
#ifndef VQ_UPDATE_PUBLIC_KEY
#error "VQ_UPDATE_PUBLIC_KEY must be set by the build"
#endif

namespace vq {

std::string percent_encode_path(std::string_view utf8_path) {
    return net::percent_encoded(utf8_path, "/");
}

std::string UpdateSource::package_url(std::string_view file_name) const {
    return base_url + percent_encode_path("/" + std::string(file_name));
}

bool is_allowed_update_base(std::string_view base_url) {
    if (base_url.starts_with("https://")) {
        return true;
    }
    if (!base_url.starts_with("http://")) {
        return false;
    }
    std::string_view authority = base_url.substr(7);
    authority = authority.substr(0, authority.find('/'));
    // Text before "@" is user information, not the host: "localhost:80@other" would pass as
    // localhost once cut at the colon.
    if (authority.find('@') != std::string_view::npos) {
        return false;
    }
    std::string_view host = authority;
    if (host.starts_with("[")) {
        // Without a closing bracket, npos + 1 wraps to 0 and the empty host is refused;
        // "[::1]:8080" gives "[::1]".
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

UpdateSource configured_update_source() {
    UpdateSource source;
    const auto overridden = platform::environment_variable(UPDATE_URL_VARIABLE);
    source.base_url = overridden && !overridden->empty() ? *overridden : std::string(VQ_UPDATE_BASE_URL);
    // The address builders add their own "/", so one left here would be doubled.
    while (!source.base_url.empty() && source.base_url.back() == '/') {
        source.base_url.pop_back();
    }
    // The build checks the key's form. Were it damaged anyway, the all-zero key verifies nothing,
    // so no package would be installed.
    source.publisher_key = net::public_key_from_base64(VQ_UPDATE_PUBLIC_KEY).value_or(net::PublicKey{});
    return source;
}

std::string signed_package_message(std::string_view version, std::string_view package_sha512_hex) {
    return "velquarry-update 1\n" + std::string(version) + "\n" + std::string(package_sha512_hex) + "\n";
}

}  // namespace vq
