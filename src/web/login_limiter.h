#pragma once
// Guards the web login against guessing and floods.
// LoginLimiter: 5 failed logins from one address within 10 minutes lock that address out for
// 10 minutes; while locked, every login is refused before its password is looked at. At most a
// fixed number of addresses are remembered: the unlocked one seen longest ago makes room, a
// locked one never does (else a flood of new addresses would free the locked ones); while every
// remembered address is locked, logins from new addresses are refused. Over all addresses, at
// most 10 passwords are checked a minute, so guessing from many addresses stays slow too.
// LoginGate: password checks (Argon2id, deliberately slow and memory-hungry) run one at a time
// with a short queue; a login that finds the queue full is turned away at once.
// Both are thread-safe; LoginLimiter takes its time from an injected clock.

#include <algorithm>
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
inline constexpr size_t LOGIN_CHECKS_PER_MINUTE = 10;

class LoginLimiter {
public:
    explicit LoginLimiter(SteadyNow now, size_t max_addresses = MAX_TRACKED_ADDRESSES);

    // Seconds until the address may try again; 0 when it is not locked out.
    long long locked_for(const std::string& address);
    // Just before a password check from the address: 0 when it may go on (it then counts toward
    // the overall bound); else the seconds until a check may be tried again, because the overall
    // bound is reached or every remembered address is locked and this one is new.
    long long admit_check(const std::string& address);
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
    // Makes room for one more address; false when every remembered one is locked.
    bool make_room(std::chrono::steady_clock::time_point now);

    SteadyNow now_;
    size_t max_addresses_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::deque<std::chrono::steady_clock::time_point> checks_;  // the last minute's password checks
};

class LoginGate {
public:
    explicit LoginGate(size_t max_waiting = 4) : max_waiting_(max_waiting) {}
    // A gate for a server with `workers` threads: logins, running or waiting, hold at most half of
    // them (at least one may run), so the page's own requests always find a free one.
    static LoginGate for_workers(unsigned workers) { return LoginGate(std::max(1u, workers / 2) - 1); }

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
    // Logins running or waiting.
    size_t in_use() const;

private:
    size_t max_waiting_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool closed_ = false;
    size_t waiting_ = 0;
};

}  // namespace vq::web
