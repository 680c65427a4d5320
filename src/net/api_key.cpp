#include "net/api_key.h"

#include <sodium.h>

#include "net/sodium_ready.h"

namespace vq::net {
namespace {

constexpr std::string_view KEY_PREFIX = "vqk_";
constexpr std::string_view HASH_PREFIX = "sha256$";
constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t HASH_BYTES = crypto_hash_sha256_BYTES;  // 32
// A key longer than any we make is not hashed at all.
constexpr std::size_t MAX_KEY_TEXT = 128;

}  // namespace

std::string api_key_hash(std::string_view key) {
    ensure_sodium();
    unsigned char hash[HASH_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    char hex[HASH_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return std::string(HASH_PREFIX) + hex;
}

NewApiKey make_api_key() {
    ensure_sodium();
    unsigned char bytes[KEY_BYTES];
    randombytes_buf(bytes, sizeof bytes);
    const auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    char text[sodium_base64_ENCODED_LEN(KEY_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, bytes, sizeof bytes, variant);
    sodium_memzero(bytes, sizeof bytes);
    NewApiKey made{std::string(KEY_PREFIX) + text, {}};
    sodium_memzero(text, sizeof text);
    made.stored_hash = api_key_hash(made.key);
    return made;
}

bool api_key_matches(std::string_view stored_hash, std::string_view key) {
    if (key.empty() || key.size() > MAX_KEY_TEXT ||
        stored_hash.size() != HASH_PREFIX.size() + HASH_BYTES * 2 || !stored_hash.starts_with(HASH_PREFIX)) {
        return false;
    }
    const std::string computed = api_key_hash(key);
    return sodium_memcmp(computed.data(), stored_hash.data(), computed.size()) == 0;
}

}  // namespace vq::net
