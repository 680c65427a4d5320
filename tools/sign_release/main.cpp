// Signs an update package for one version and writes its signed release metadata, or makes a new
// publisher key pair.
//   vq_sign_release sign [--trusted-key <base64>] [--test-build] <secret-key-file> <package.zip> <version>
//                                                     writes <package.zip>.sig
//   vq_sign_release release [sign's options] [--channel <c>] [--platform <p>] [--serial <n>] [--days <d>]
//                   [--package-name <name>] <secret-key-file> <package.zip> <version> <version.json>
//                                                     writes <package.zip>.sig and version.json: the
//                                                     package's name (default: the file's), size and
//                                                     SHA-512, a serial (default: seconds since 1970)
//                                                     and an expiry (default: in 30 days)
//   vq_sign_release refresh [sign's options] [--days <d>] <secret-key-file> <version.json>
//                                                     re-signs version.json with only a new expiry
//   vq_sign_release new-key <secret-key-file>         prints the public key
//   vq_sign_release public-key <secret-key-file>      prints the public key of an existing pair
// The key file holds the base64 text of the 64-byte Ed25519 secret key. The signature file holds
// the base64 text of the 64-byte signature of "velquarry-update 1\n{version}\n{SHA-512 hex}\n".
// With --trusted-key (the release build passes the key it was built to trust), a secret key whose
// public half is another key signs nothing: the package would not install anywhere. The
// repository's test key then signs only with --test-build: its secret half is public.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/white_space.h"
#include "net/bounded_json.h"
#include "net/signature.h"
#include "platform/base64.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "update/release_metadata.h"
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
    std::string channel{vq::DEFAULT_RELEASE_CHANNEL};
    std::string platform{vq::this_release_platform()};
    std::optional<std::uint64_t> serial;
    int days = vq::DEFAULT_METADATA_EXPIRY_DAYS;
    std::optional<std::string> package_name;
};

// The secret key, when it may sign for this build.
std::optional<std::string> signing_secret(const std::filesystem::path& key_file, const SignOptions& options) {
    auto secret = read_secret_key(key_file);
    if (!secret) {
        return std::nullopt;
    }
    const std::string signing_key = public_half(*secret);
    if (options.trusted_key && signing_key != *options.trusted_key) {
        std::fprintf(stderr,
                     "vq_sign_release: the key in %s (public half %s) is not the key this build trusts (%s); "
                     "its packages would not install. Sign with the secret half of the build's "
                     "VQ_UPDATE_PUBLIC_KEY.\n",
                     key_file.string().c_str(), signing_key.c_str(), options.trusted_key->c_str());
        return std::nullopt;
    }
    if (options.trusted_key && signing_key == VQ_TEST_UPDATE_PUBLIC_KEY && !options.test_build) {
        std::fprintf(stderr,
                     "vq_sign_release: refusing to sign a release with the repository's test key, whose "
                     "secret half is public; only a test build (VQ_TEST_UPDATE_KEY=ON) may.\n");
        return std::nullopt;
    }
    return secret;
}

std::int64_t expiry_in_days(int days) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return now + static_cast<std::int64_t>(days) * 24 * 60 * 60;
}

int sign(const std::filesystem::path& key_file, const std::filesystem::path& package,
         const std::string& version, const SignOptions& options) {
    const auto secret = signing_secret(key_file, options);
    if (!secret) {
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

int release(const std::filesystem::path& key_file, const std::filesystem::path& package,
            const std::string& version, const std::filesystem::path& metadata_file,
            const SignOptions& options) {
    if (const int failed = sign(key_file, package, version, options); failed != 0) {
        return failed;
    }
    const auto secret = signing_secret(key_file, options);
    const std::string bytes = vq::platform::read_file(package);
    vq::net::Sha512Hasher hasher;
    hasher.update(bytes);
    vq::ReleaseMetadata metadata;
    metadata.product = std::string(vq::RELEASE_PRODUCT);
    metadata.platform = options.platform;
    metadata.channel = options.channel;
    metadata.version = version;
    metadata.serial = options.serial.value_or(static_cast<std::uint64_t>(expiry_in_days(0)));
    metadata.expires = expiry_in_days(options.days);
    metadata.package_file = options.package_name.value_or(vq::platform::path_to_utf8(package.filename()));
    metadata.package_size = bytes.size();
    metadata.package_sha512 = hasher.hex_digest();
    if (!vq::is_plain_package_file_name(metadata.package_file)) {
        std::fprintf(stderr, "vq_sign_release: %s is not a plain file name\n", metadata.package_file.c_str());
        return 1;
    }
    vq::platform::write_file_atomically(metadata_file, vq::signed_metadata_document(metadata, *secret));
    std::printf("%s\n", metadata_file.string().c_str());
    return 0;
}

int refresh(const std::filesystem::path& key_file, const std::filesystem::path& metadata_file,
            const SignOptions& options) {
    const auto secret = signing_secret(key_file, options);
    if (!secret) {
        return 1;
    }
    vq::ReleaseMetadata metadata =
        vq::metadata_fields(vq::net::parse_bounded_json(vq::platform::read_file(metadata_file)));
    metadata.expires = expiry_in_days(options.days);
    vq::platform::write_file_atomically(metadata_file, vq::signed_metadata_document(metadata, *secret));
    std::printf("%s\n", metadata_file.string().c_str());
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
        if (command == "sign" || command == "release" || command == "refresh") {
            SignOptions options;
            std::vector<std::string> rest;
            for (size_t i = 1; i < arguments.size(); ++i) {
                const bool has_value = i + 1 < arguments.size();
                if (arguments[i] == "--trusted-key" && has_value) {
                    options.trusted_key = arguments[++i];
                } else if (arguments[i] == "--test-build") {
                    options.test_build = true;
                } else if (arguments[i] == "--channel" && has_value) {
                    options.channel = arguments[++i];
                } else if (arguments[i] == "--platform" && has_value) {
                    options.platform = arguments[++i];
                } else if (arguments[i] == "--serial" && has_value) {
                    options.serial = std::stoull(arguments[++i]);
                } else if (arguments[i] == "--days" && has_value) {
                    options.days = std::stoi(arguments[++i]);
                } else if (arguments[i] == "--package-name" && has_value) {
                    options.package_name = arguments[++i];
                } else {
                    rest.push_back(arguments[i]);
                }
            }
            if (command == "sign" && rest.size() == 3) {
                return sign(rest[0], rest[1], rest[2], options);
            }
            if (command == "release" && rest.size() == 4) {
                return release(rest[0], rest[1], rest[2], rest[3], options);
            }
            if (command == "refresh" && rest.size() == 2) {
                return refresh(rest[0], rest[1], options);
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
                     "       vq_sign_release release [sign's options] [--channel <c>] [--platform <p>] "
                     "[--serial <n>] [--days <d>] [--package-name <name>] <secret-key-file> <package.zip> "
                     "<version> <version.json>\n"
                     "       vq_sign_release refresh [sign's options] [--days <d>] <secret-key-file> "
                     "<version.json>\n"
                     "       vq_sign_release new-key <secret-key-file>\n"
                     "       vq_sign_release public-key <secret-key-file>\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vq_sign_release: %s\n", e.what());
        return 1;
    }
}
