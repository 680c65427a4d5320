#include "net/signature.h"

#include <sodium.h>

#include <stdexcept>

#include "net/sodium_ready.h"
#include "platform/base64.h"

namespace vq::net {
namespace {

crypto_hash_sha512_state* as_state(std::array<unsigned char, 256>& storage) {
    static_assert(sizeof(crypto_hash_sha512_state) <= 256);
    return reinterpret_cast<crypto_hash_sha512_state*>(storage.data());
}

}  // namespace

Sha512Hasher::Sha512Hasher() {
    ensure_sodium();
    crypto_hash_sha512_init(as_state(state_));
}

void Sha512Hasher::update(std::string_view bytes) {
    crypto_hash_sha512_update(as_state(state_), reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

std::string Sha512Hasher::hex_digest() {
    std::array<unsigned char, crypto_hash_sha512_BYTES> digest{};
    crypto_hash_sha512_final(as_state(state_), digest.data());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

std::optional<PublicKey> public_key_from_base64(std::string_view text) {
    const auto bytes = platform::base64_decode(text);
    // Only the canonical spelling: one key, one text.
    if (!bytes || bytes->size() != ED25519_PUBLIC_KEY_BYTES || platform::base64_encode(*bytes) != text) {
        return std::nullopt;
    }
    PublicKey key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool verify_signature(const PublicKey& key, std::string_view message, std::string_view signature) {
    ensure_sodium();
    if (signature.size() != ED25519_SIGNATURE_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       key.data()) == 0;
}

std::string sign_message(std::string_view secret_key, std::string_view message) {
    ensure_sodium();
    if (secret_key.size() != ED25519_SECRET_KEY_BYTES) {
        throw std::invalid_argument("an Ed25519 secret key has 64 bytes");
    }
    std::string signature(ED25519_SIGNATURE_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_key.data()));
    return signature;
}

std::pair<std::string, std::string> make_signing_key_pair() {
    ensure_sodium();
    std::string secret(ED25519_SECRET_KEY_BYTES, '\0');
    std::string public_key(ED25519_PUBLIC_KEY_BYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(public_key.data()),
                        reinterpret_cast<unsigned char*>(secret.data()));
    return {secret, public_key};
}

}  // namespace vq::net
