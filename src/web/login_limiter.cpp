#include "web/login_limiter.h"

#include <algorithm>

#include "web/request_checks.h"

namespace vq::web {

LoginLimiter::LoginLimiter(SteadyNow now, size_t max_addresses)
    : now_(std::move(now)), max_addresses_(max_addresses) {}

long long LoginLimiter::locked_for(const std::string& address) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(address);
    if (it == entries_.end() || it->second.locked_until <= now) {
        return 0;
    }
    const auto left = std::chrono::ceil<std::chrono::seconds>(it->second.locked_until - now);
    return std::max<long long>(1, left.count());
}

bool LoginLimiter::make_room(std::chrono::steady_clock::time_point now) {
    if (entries_.size() < max_addresses_) {
        return true;
    }
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.locked_until <= now &&
            (oldest == entries_.end() || it->second.last_seen < oldest->second.last_seen)) {
            oldest = it;
        }
    }
    if (oldest == entries_.end()) {
        return false;
    }
    entries_.erase(oldest);
    return true;
}

LoginLimiter::Budget LoginLimiter::budget_of(const std::string& address) const {
    if (std::find(known_.begin(), known_.end(), address) != known_.end()) {
        return Known;
    }
    return is_loopback_address(address) ? ThisMachine : Strangers;
}

long long LoginLimiter::admit_check(const std::string& address) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    const Budget budget = budget_of(address);
    auto& checks = checks_[budget];
    while (!checks.empty() && now - checks.front() >= std::chrono::minutes(1)) {
        checks.pop_front();
    }
    std::chrono::steady_clock::duration wait{};
    if (checks.size() >= LOGIN_CHECKS_PER_MINUTE) {
        wait = checks.front() + std::chrono::minutes(1) - now;
    } else if (budget == Strangers && !entries_.contains(address) && entries_.size() >= max_addresses_) {
        bool all_locked = true;
        auto first_free = std::chrono::steady_clock::time_point::max();
        for (const auto& [_, entry] : entries_) {
            all_locked = all_locked && entry.locked_until > now;
            first_free = std::min(first_free, entry.locked_until);
        }
        if (all_locked) {
            wait = first_free - now;
        }
    }
    if (wait > std::chrono::steady_clock::duration::zero()) {
        return std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(wait).count());
    }
    checks.push_back(now);
    return 0;
}

bool LoginLimiter::record_failure(const std::string& address) {
    const auto now = now_();
    std::lock_guard lock(mutex_);
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        if (!make_room(now)) {
            return false;  // every remembered address is locked; admit_check refuses this one
        }
        it = entries_.emplace(address, Entry{}).first;
    }
    Entry& entry = it->second;
    entry.last_seen = now;
    while (!entry.failures.empty() && now - entry.failures.front() >= LOGIN_FAILURE_WINDOW) {
        entry.failures.pop_front();
    }
    entry.failures.push_back(now);
    if (entry.failures.size() < static_cast<size_t>(LOGIN_FAILURE_LIMIT)) {
        return false;
    }
    entry.failures.clear();
    entry.locked_until = now + LOGIN_LOCKOUT;
    return true;
}

void LoginLimiter::record_success(const std::string& address) {
    std::lock_guard lock(mutex_);
    entries_.erase(address);
    std::erase(known_, address);
    known_.push_back(address);
    if (known_.size() > MAX_KNOWN_ADDRESSES) {
        known_.pop_front();
    }
}

}  // namespace vq::web
