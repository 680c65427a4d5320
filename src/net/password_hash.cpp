#include "net/password_hash.h"

#include <sodium.h>

#include <stdexcept>

#include "net/sodium_ready.h"

namespace vq::net {

std::string hash_password(std::string_view password) {
    ensure_sodium();
    char out[crypto_pwhash_STRBYTES];
    // Interactive limits: the web login checks one password per request and must answer quickly.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        throw std::runtime_error("密码哈希失败（内存不足）");
    }
    return out;
}

bool is_password_hash(std::string_view stored) {
    return stored.starts_with("$argon2id$") || stored.starts_with("$argon2i$");
}

bool verify_password(std::string_view stored_hash, std::string_view password) {
    ensure_sodium();
    if (!is_password_hash(stored_hash) || stored_hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    const std::string terminated(stored_hash);
    return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

}  // namespace vq::net
