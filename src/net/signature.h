#pragma once
// Ed25519 signatures and SHA-512 digests on libsodium, for signed update packages. The release
// signer uses the signing half; the program only ever verifies.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::net {

inline constexpr size_t ED25519_PUBLIC_KEY_BYTES = 32;
inline constexpr size_t ED25519_SECRET_KEY_BYTES = 64;
inline constexpr size_t ED25519_SIGNATURE_BYTES = 64;

using PublicKey = std::array<std::uint8_t, ED25519_PUBLIC_KEY_BYTES>;

// A SHA-512 digest computed piece by piece, so that a download is hashed while it streams.
class Sha512Hasher {
public:
    Sha512Hasher();
    void update(std::string_view bytes);
    // The digest as 128 lower-case hex digits; the hasher is spent afterwards.
    std::string hex_digest();

private:
    alignas(64) std::array<unsigned char, 256> state_{};
};

// A public key from its base64 text; nothing unless it is the canonical spelling of exactly 32
// bytes.
std::optional<PublicKey> public_key_from_base64(std::string_view text);

// Whether `signature` (raw bytes) is a valid Ed25519 signature of `message` under `key`.
bool verify_signature(const PublicKey& key, std::string_view message, std::string_view signature);

// Signs `message` with a 64-byte libsodium secret key (seed and public half); raw bytes.
// Throws std::invalid_argument for a key of another length.
std::string sign_message(std::string_view secret_key, std::string_view message);

// A fresh key pair: {secret key (64 bytes), public key (32 bytes)}.
std::pair<std::string, std::string> make_signing_key_pair();

}  // namespace vq::net
