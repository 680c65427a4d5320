#pragma once
// How fast one address may be sent to. DingTalk and WeCom robots take at most 20 messages a
// minute each (DingTalk then blocks the robot for 10 minutes), so messages to them are spaced:
// never more than 20 in any 60 s, and after a "too many" answer none for at least 60 s.
// Worker only (not thread-safe); times from the program's Clock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "core/clock.h"
#include "notify/notify_kind.h"

namespace vq {

class SendPacing {
public:
    static constexpr std::size_t PER_MINUTE = 20;
    static constexpr std::chrono::seconds WINDOW{60};
    // The least wait after a "too many messages" answer, whatever the service says.
    static constexpr std::chrono::seconds RATE_LIMIT_WAIT{60};
    // Addresses remembered at most (the settings name one; a test message may name others).
    static constexpr std::size_t MAX_ADDRESSES = 16;

    // Whether messages of this kind are spaced.
    static bool paces(NotifyKind kind) { return kind == NotifyKind::DingTalk || kind == NotifyKind::WeCom; }

    // The earliest moment a message may go to `address` (`now` or earlier: at once).
    Clock::time_point ready_at(const std::string& address, Clock::time_point now);
    // A message went to `address` at `now`.
    void sent(const std::string& address, Clock::time_point now);
    // The service said "too many": nothing more to `address` before `until`.
    void hold(const std::string& address, Clock::time_point until);

private:
    struct Address {
        std::deque<Clock::time_point> sends;  // within the last WINDOW, oldest first
        Clock::time_point held_until{};
    };
    Address& at(const std::string& address);
    static void forget_old(Address& address, Clock::time_point now);

    std::map<std::string, Address> addresses_;
};

}  // namespace vq
