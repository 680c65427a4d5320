#include "web/session_store.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace vq::web {
namespace {

std::string to_hex(const unsigned char* bytes, size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

void ensure_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium 初始化失败");
    }
}

}  // namespace

std::string random_token() {
    ensure_sodium();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return to_hex(bytes, sizeof bytes);
}

std::string fingerprint(const std::string& text) {
    ensure_sodium();
    unsigned char digest[32];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size(), nullptr, 0);
    return to_hex(digest, sizeof digest);
}

SessionStore::SessionStore(SteadyNow now, size_t max_sessions)
    : now_(std::move(now)), max_sessions_(max_sessions) {}

bool SessionStore::expired(const Entry& entry, std::chrono::steady_clock::time_point now) const {
    return now - entry.last_used >= SESSION_IDLE_LIMIT || now - entry.created >= SESSION_AGE_LIMIT;
}

void SessionStore::drop_expired(std::chrono::steady_clock::time_point now) {
    std::erase_if(sessions_, [&](const auto& item) { return expired(item.second, now); });
}

SessionStore::Session SessionStore::create(const std::string& password_hash) {
    Entry entry{random_token(), random_token(), fingerprint(password_hash), {}, {}, 0};
    const std::string key = fingerprint(entry.id);
    const auto now = now_();
    entry.created = entry.last_used = now;
    std::lock_guard lock(mutex_);
    drop_expired(now);
    // Counted uses, not the clock: uses within one tick of a coarse clock are still told apart.
    while (!sessions_.empty() && sessions_.size() >= max_sessions_) {
        auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a.second.use < b.second.use;
        });
        sessions_.erase(oldest);
    }
    entry.use = ++uses_;
    Session session{entry.id, entry.csrf_token};
    sessions_.emplace(key, std::move(entry));
    return session;
}

std::optional<SessionStore::Session> SessionStore::find(const std::string& id,
                                                        const std::string& password_hash) {
    if (id.empty()) {
        return std::nullopt;
    }
    const std::string key = fingerprint(id);
    const std::string current = fingerprint(password_hash);
    const auto now = now_();
    std::lock_guard lock(mutex_);
    // A changed password ends every session made under the old one.
    std::erase_if(sessions_, [&](const auto& item) { return item.second.hash_fingerprint != current; });
    const auto it = sessions_.find(key);
    if (it == sessions_.end()) {
        return std::nullopt;
    }
    if (expired(it->second, now)) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.last_used = now;
    it->second.use = ++uses_;
    return Session{it->second.id, it->second.csrf_token};
}

void SessionStore::remove(const std::string& id) {
    const std::string key = fingerprint(id);
    std::lock_guard lock(mutex_);
    sessions_.erase(key);
}

size_t SessionStore::size() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace vq::web
