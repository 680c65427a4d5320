// Signs an update package for one version, or makes a new publisher key pair.
//   vq_sign_release sign [--trusted-key <base64>] [--test-build] <secret-key-file> <package.zip> <version>
//                                                     writes <package.zip>.sig
//   vq_sign_release new-key <secret-key-file>         prints the public key
//   vq_sign_release public-key <secret-key-file>      prints the public key of an existing pair
// The key file holds the base64 text of the 64-byte Ed25519 secret key. The signature file holds
// the base64 text of the 64-byte signature of "velquarry-update 1\n{version}\n{SHA-512 hex}\n".
// With --trusted-key (the release build passes the key it was built to trust), a secret key whose
// public half is another key signs nothing: the package would not install anywhere. The
// repository's test key then signs only with --test-build: its secret half is public.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/white_space.h"
#include "net/signature.h"
#include "platform/base64.h"
#include "platform/text_file.h"
#include "update/update_source.h"

namespace {

std::optional<std::string> read_secret_key(const std::filesystem::path& key_file) {
    auto secret = vq::platform::base64_decode(vq::trim_white_space(vq::platform::read_file(key_file)));
    if (!secret || secret->size() != vq::net::ED25519_SECRET_KEY_BYTES) {
        std::fprintf(stderr, "vq_sign_release: %s is not a base64 Ed25519 secret key\n",
                     key_file.string().c_str());
        return std::nullopt;
    }
    return secret;
}

// libsodium's secret key carries its public half in the last 32 bytes.
std::string public_half(const std::string& secret) {
    return vq::platform::base64_encode(secret.substr(secret.size() - vq::net::ED25519_PUBLIC_KEY_BYTES));
}

struct SignOptions {
    std::optional<std::string> trusted_key;
    bool test_build = false;
};

int sign(const std::filesystem::path& key_file, const std::filesystem::path& package,
         const std::string& version, const SignOptions& options) {
    const auto secret = read_secret_key(key_file);
    if (!secret) {
        return 1;
    }
    const std::string signing_key = public_half(*secret);
    if (options.trusted_key && signing_key != *options.trusted_key) {
        std::fprintf(stderr,
                     "vq_sign_release: the key in %s (public half %s) is not the key this build trusts (%s); "
                     "its packages would not install. Sign with the secret half of the build's "
                     "VQ_UPDATE_PUBLIC_KEY.\n",
                     key_file.string().c_str(), signing_key.c_str(), options.trusted_key->c_str());
        return 1;
    }
    if (options.trusted_key && signing_key == VQ_TEST_UPDATE_PUBLIC_KEY && !options.test_build) {
        std::fprintf(stderr,
                     "vq_sign_release: refusing to sign a release with the repository's test key, whose "
                     "secret half is public; only a test build (VQ_TEST_UPDATE_KEY=ON) may.\n");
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

int print_public_key(const std::filesystem::path& key_file) {
    const auto secret = read_secret_key(key_file);
    if (!secret) {
        return 1;
    }
    std::printf("%s\n", public_half(*secret).c_str());
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        const std::string command = arguments.empty() ? "" : arguments.front();
        if (command == "sign") {
            SignOptions options;
            std::vector<std::string> rest;
            for (size_t i = 1; i < arguments.size(); ++i) {
                if (arguments[i] == "--trusted-key" && i + 1 < arguments.size()) {
                    options.trusted_key = arguments[++i];
                } else if (arguments[i] == "--test-build") {
                    options.test_build = true;
                } else {
                    rest.push_back(arguments[i]);
                }
            }
            if (rest.size() == 3) {
                return sign(rest[0], rest[1], rest[2], options);
            }
        }
        if (command == "new-key" && arguments.size() == 2) {
            return new_key(arguments[1]);
        }
        if (command == "public-key" && arguments.size() == 2) {
            return print_public_key(arguments[1]);
        }
        std::fprintf(stderr,
                     "usage: vq_sign_release sign [--trusted-key <base64>] [--test-build] <secret-key-file> "
                     "<package.zip> <version>\n"
                     "       vq_sign_release new-key <secret-key-file>\n"
                     "       vq_sign_release public-key <secret-key-file>\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vq_sign_release: %s\n", e.what());
        return 1;
    }
}
