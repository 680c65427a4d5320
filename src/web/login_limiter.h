#pragma once
// Guards the web login against guessing and floods.
// LoginLimiter: 5 failed logins from one address within 10 minutes lock that address out for
// 10 minutes; while locked, every login is refused before its password is looked at. At most a
// fixed number of addresses are remembered: the unlocked one seen longest ago makes room, a
// locked one never does (else a flood of new addresses would free the locked ones); while every
// remembered address is locked, logins from new addresses are refused. At most 10 passwords are
// checked a minute over all addresses, so guessing from many addresses stays slow too; this
// machine's own addresses, and addresses that logged in before, have budgets of their own (10 a
// minute each kind), so strangers' wrong guesses never turn the owner's right password away.
// Thread-safe; takes its time from an injected clock. (Password checks themselves run one at a
// time on the transport's worker, with a short queue: see HttpDaemon.)

#include <algorithm>
#include <chrono>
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
inline constexpr size_t MAX_KNOWN_ADDRESSES = 64;  // addresses that logged in, the latest kept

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
    // A right password: the address's failures are forgotten, and its later checks come out of
    // the budget of addresses that logged in before.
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
    enum Budget { Strangers, ThisMachine, Known, BUDGETS };
    Budget budget_of(const std::string& address) const;

    // The last minute's password checks, per budget.
    std::deque<std::chrono::steady_clock::time_point> checks_[BUDGETS];
    std::deque<std::string> known_;  // oldest first
};

}  // namespace vq::web
