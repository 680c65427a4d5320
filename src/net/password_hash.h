#pragma once
// Salted, slow password hashes (Argon2id through libsodium) for the web control end's login.
// The stored form is libsodium's self-describing text "$argon2id$v=19$m=…,t=…,p=…$salt$hash".

#include <string>
#include <string_view>

namespace vq::net {

// Hashes a password with a fresh random salt. Throws std::runtime_error when out of memory.
std::string hash_password(std::string_view password);

// True when the text is a stored hash (of any Argon2 variant libsodium reads) rather than a
// password kept in the clear by an older version.
bool is_password_hash(std::string_view stored);

// Constant-time check of a password against a stored hash.
bool verify_password(std::string_view stored_hash, std::string_view password);

}  // namespace vq::net
