#pragma once
// libsodium's one-time start, which every user of it in this layer makes before its first call.

#include <sodium.h>

#include <stdexcept>

namespace vq::net {

inline void ensure_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium 初始化失败");
    }
}

}  // namespace vq::net
