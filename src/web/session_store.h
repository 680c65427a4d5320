#pragma once
// The web control end's login sessions: 256-bit random ids handed out as a cookie, each with
// its own CSRF token. A session ends after an hour without use, a day after it began, on logout,
// and when the stored password hash it was made under changes. The store keeps at most a fixed
// number of sessions (the one unused longest makes room, never the one just made or used), so
// clients cannot grow it.
// Thread-safe; time comes from an injected clock.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vq::web {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr std::chrono::hours SESSION_IDLE_LIMIT{1};
inline constexpr std::chrono::hours SESSION_AGE_LIMIT{24};
inline constexpr size_t MAX_SESSIONS = 64;

// 32 random bytes as 64 lowercase hex digits.
std::string random_token();

class SessionStore {
public:
    struct Session {
        std::string id;
        std::string csrf_token;
    };

    explicit SessionStore(SteadyNow now, size_t max_sessions = MAX_SESSIONS);

    // A new session made under the password hash `password_hash` ("" when no password is set).
    Session create(const std::string& password_hash);
    // The live session with this id made under the same hash; its idle time starts again.
    // A session made under another hash has ended: it is removed with every other such session.
    std::optional<Session> find(const std::string& id, const std::string& password_hash);
    void remove(const std::string& id);
    size_t size() const;

private:
    struct Entry {
        std::string id;
        std::string csrf_token;
        std::string hash_fingerprint;
        std::chrono::steady_clock::time_point created;
        std::chrono::steady_clock::time_point last_used;
        unsigned long long use;  // when it was last made or used, counted in uses of the store
    };
    bool expired(const Entry& entry, std::chrono::steady_clock::time_point now) const;
    void drop_expired(std::chrono::steady_clock::time_point now);

    SteadyNow now_;
    size_t max_sessions_;
    mutable std::mutex mutex_;
    unsigned long long uses_ = 0;
    // Keyed by a digest of the id, so a lookup's timing says nothing about the ids themselves.
    std::map<std::string, Entry> sessions_;
};

// A digest of a text (BLAKE2b, hex): sessions keep the digest of the password hash, not the hash.
std::string fingerprint(const std::string& text);

}  // namespace vq::web
