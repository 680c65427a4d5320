#pragma once
// Guards the web login against guessing and floods.
// LoginLimiter: 5 failed logins from one address within 10 minutes lock that address out for
// 10 minutes; while locked, every login is refused before its password is looked at. At most a
// fixed number of addresses are remembered (the one seen longest ago makes room).
// LoginGate: password checks (Argon2id, deliberately slow and memory-hungry) run one at a time
// with a short queue; a login that finds the queue full is turned away at once.
// Both are thread-safe; LoginLimiter takes its time from an injected clock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "web/session_store.h"

namespace vq::web {

inline constexpr int LOGIN_FAILURE_LIMIT = 5;
inline constexpr std::chrono::minutes LOGIN_FAILURE_WINDOW{10};
inline constexpr std::chrono::minutes LOGIN_LOCKOUT{10};
inline constexpr size_t MAX_TRACKED_ADDRESSES = 1024;

class LoginLimiter {
public:
    explicit LoginLimiter(SteadyNow now, size_t max_addresses = MAX_TRACKED_ADDRESSES);

    // Seconds until the address may try again; 0 when it is not locked out.
    long long locked_for(const std::string& address);
    // A wrong password from the address; true when this failure locks it out.
    bool record_failure(const std::string& address);
    // A right password: the address's failures are forgotten.
    void record_success(const std::string& address);

private:
    struct Entry {
        std::deque<std::chrono::steady_clock::time_point> failures;
        std::chrono::steady_clock::time_point locked_until{};
        std::chrono::steady_clock::time_point last_seen{};
    };
    SteadyNow now_;
    size_t max_addresses_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

class LoginGate {
public:
    explicit LoginGate(size_t max_waiting = 4) : max_waiting_(max_waiting) {}

    // Holds the gate for one password check; `admitted()` is false when the queue was full or
    // the gate closed, and then nothing is held.
    class Pass {
    public:
        explicit Pass(LoginGate& gate);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        bool admitted() const { return admitted_; }

    private:
        LoginGate& gate_;
        bool admitted_ = false;
    };

    // Turns away everyone waiting and everyone after (the server is stopping).
    void close();

private:
    size_t max_waiting_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool closed_ = false;
    size_t waiting_ = 0;
};

}  // namespace vq::web
