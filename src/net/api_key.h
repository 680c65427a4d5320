#pragma once
// API keys for scripts that use the web control end's JSON API. A key is 32 random bytes
// ("vqk_" and 43 URL-safe base64 characters), shown once when it is made; the settings keep only
// its hash. A plain SHA-256 suffices for a random key of that length (nothing to guess, unlike a
// password, so no slow hash is needed), and keeps every request that carries the key quick to check.

#include <string>
#include <string_view>

namespace vq::net {

struct NewApiKey {
    std::string key;          // to show once, never stored
    std::string stored_hash;  // "sha256$" and 64 hex digits
};

// A fresh key and its stored hash. Throws std::runtime_error when libsodium cannot start.
NewApiKey make_api_key();
// The stored hash of a key.
std::string api_key_hash(std::string_view key);
// Whether `key` is the one `stored_hash` was made from; false for an empty or malformed stored
// hash. Constant time in where they differ.
bool api_key_matches(std::string_view stored_hash, std::string_view key);

}  // namespace vq::net
