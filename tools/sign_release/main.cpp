// Signs an update package for one version, or makes a new publisher key pair.
//   vq_sign_release sign <secret-key-file> <package.zip> <version>   writes <package.zip>.sig
//   vq_sign_release new-key <secret-key-file>                        prints the public key
// The key file holds the base64 text of the 64-byte Ed25519 secret key. The signature file holds
// the base64 text of the 64-byte signature of "velquarry-update 1\n{version}\n{SHA-512 hex}\n".

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "core/white_space.h"
#include "net/signature.h"
#include "platform/base64.h"
#include "platform/text_file.h"
#include "update/update_source.h"

namespace {

int sign(const std::filesystem::path& key_file, const std::filesystem::path& package,
         const std::string& version) {
    const auto secret = vq::platform::base64_decode(vq::trim_white_space(vq::platform::read_file(key_file)));
    if (!secret || secret->size() != vq::net::ED25519_SECRET_KEY_BYTES) {
        std::fprintf(stderr, "vq_sign_release: %s is not a base64 Ed25519 secret key\n",
                     key_file.string().c_str());
        return 1;
    }
    vq::net::Sha512Hasher hasher;
    hasher.update(vq::platform::read_file(package));
    const std::string signature =
        vq::net::sign_message(*secret, vq::signed_package_message(version, hasher.hex_digest()));
    std::filesystem::path signature_file = package;
    signature_file += ".sig";
    vq::platform::write_file_atomically(signature_file, vq::platform::base64_encode(signature) + "\n");
    std::printf("%s\n", signature_file.string().c_str());
    return 0;
}

int new_key(const std::filesystem::path& key_file) {
    if (std::filesystem::exists(key_file)) {
        std::fprintf(stderr, "vq_sign_release: %s exists; not overwritten\n", key_file.string().c_str());
        return 1;
    }
    const auto [secret, public_key] = vq::net::make_signing_key_pair();
    vq::platform::write_file_atomically(key_file, vq::platform::base64_encode(secret) + "\n");
    std::filesystem::permissions(key_file,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::printf("%s\n", vq::platform::base64_encode(public_key).c_str());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "sign" && argc == 5) {
            return sign(argv[2], argv[3], argv[4]);
        }
        if (command == "new-key" && argc == 3) {
            return new_key(argv[2]);
        }
        std::fprintf(stderr,
                     "usage: vq_sign_release sign <secret-key-file> <package.zip> <version>\n"
                     "       vq_sign_release new-key <secret-key-file>\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vq_sign_release: %s\n", e.what());
        return 1;
    }
}
