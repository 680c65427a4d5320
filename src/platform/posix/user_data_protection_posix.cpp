// Linux stand-in for DPAPI: a libsodium secret box under a random 32-byte key kept in
// <user config>/velquarry/secret.key with mode 0600. Whoever can read that file can read the
// token, as with DPAPI and the user's own logon.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/base64.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/user_data_protection.h"
#include "platform/user_data_protection_schemes.h"

namespace vq::platform {
namespace {

using Key = std::string;  // crypto_secretbox_KEYBYTES bytes

std::filesystem::path key_file() {
    return user_config_dir() / "velquarry" / "secret.key";
}

void ensure_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium 初始化失败");
    }
}

std::optional<Key> read_key(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        return std::nullopt;
    }
    auto key = read_file(path);
    if (key.size() != crypto_secretbox_KEYBYTES) {
        throw std::runtime_error("密钥文件已损坏: " + path.string());
    }
    return key;
}

Key create_key(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        throw std::runtime_error("无法创建文件夹 " + path.parent_path().string() + ": " + error.message());
    }
    Key key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    // O_EXCL: if another process made the key first, use theirs.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) {
            return read_key(path).value();
        }
        throw std::runtime_error("无法创建密钥文件 " + path.string() + ": " + std::strerror(errno));
    }
    const bool ok =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        throw std::runtime_error("无法写入密钥文件 " + path.string());
    }
    return key;
}

std::mutex key_mutex;

}  // namespace

std::string protect_for_current_user(std::string_view secret) {
    ensure_sodium();
    std::lock_guard lock(key_mutex);
    const auto path = key_file();
    Key key = read_key(path).value_or(Key{});
    if (key.empty()) {
        key = create_key(path);
    }

    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nonce,
                          reinterpret_cast<const unsigned char*>(key.data()));
    return std::string(SECRET_BOX_PREFIX) + base64_encode(box);
}

std::optional<std::string> unprotect_for_current_user(std::string_view stored) {
    if (!stored.starts_with(SECRET_BOX_PREFIX)) {
        return std::nullopt;
    }
    const auto box = base64_decode(stored.substr(SECRET_BOX_PREFIX.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return std::nullopt;
    }
    try {
        ensure_sodium();
        std::lock_guard lock(key_mutex);
        const auto key = read_key(key_file());
        if (!key) {
            return std::nullopt;
        }
        const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
        const auto* cipher = nonce + crypto_secretbox_NONCEBYTES;
        const size_t cipher_size = box->size() - crypto_secretbox_NONCEBYTES;
        std::string secret(cipher_size - crypto_secretbox_MACBYTES, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), cipher, cipher_size,
                                       nonce, reinterpret_cast<const unsigned char*>(key->data())) != 0) {
            return std::nullopt;
        }
        return secret;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace vq::platform
