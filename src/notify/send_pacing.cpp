/*
 * Keeps recent send times and a hold time for each address, and works out from both when the next
 * message may go. The caller asks ready_at, reports a message through sent and a "too many" answer
 * through hold; nothing here waits by itself. Old times are cleared when ready_at or sent runs.
 */
#include "notify/send_pacing.h"

namespace vq {

SendPacing::Address& SendPacing::at(const std::string& address) {
    if (addresses_.size() >= MAX_ADDRESSES && addresses_.find(address) == addresses_.end()) {
        // A full map drops the address that sorts first, whatever its age.
        addresses_.erase(addresses_.begin());
    }
    return addresses_[address];
}

void SendPacing::forget_old(Address& address, Clock::time_point now) {
    while (!address.sends.empty() && address.sends.front() + WINDOW <= now) {
        address.sends.pop_front();
    }
    // The clock was set back: sends "in the future" would hold the address for as long.
    while (!address.sends.empty() && address.sends.back() > now) {
        address.sends.pop_back();
    }
    if (address.held_until > now + RATE_LIMIT_WAIT * 60) {
        address.held_until = now + RATE_LIMIT_WAIT;
    }
}

Clock::time_point SendPacing::ready_at(const std::string& address, Clock::time_point now) {
    const auto found = addresses_.find(address);
    if (found == addresses_.end()) {
        return now;
    }
    Address& paced = found->second;
    forget_old(paced, now);
    Clock::time_point ready = paced.held_until;
    if (paced.sends.size() >= PER_MINUTE) {
        // sent keeps at most 20 times, so this is the oldest: if it was at 0 s, the next may go at
        // 60 s.
        ready = std::max(ready, paced.sends[paced.sends.size() - PER_MINUTE] + WINDOW);
    }
    return ready;
}

void SendPacing::sent(const std::string& address, Clock::time_point now) {
    Address& paced = at(address);
    forget_old(paced, now);
    paced.sends.push_back(now);
    while (paced.sends.size() > PER_MINUTE) {
        paced.sends.pop_front();
    }
}

void SendPacing::hold(const std::string& address, Clock::time_point until) {
    Address& paced = at(address);
    // A shorter hold never cuts a longer one.
    paced.held_until = std::max(paced.held_until, until);
}

}  // namespace vq
