#pragma once
// The receiving end of an EventStream or an Observable. A subscriber keeps the Subscription as a
// member: while it lives its callback is called; once it is reset or gone the callback is never
// called again, not even for deliveries that were already queued. So a callback that reaches
// into its owner never runs after the owner has gone.
//
// Deliveries run on the interface thread. A subscription may still end on any thread: the end
// waits for a call of the callback under way on another thread, and a callback may end its own
// subscription (the lock is recursive for that).

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vq {

namespace detail {

struct SubscriberSlot {
    std::recursive_mutex call_mutex;  // held while the callback runs
    std::atomic<bool> active{true};   // written under call_mutex
};

}  // namespace detail

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<detail::SubscriberSlot> slot) : slot_(std::move(slot)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            slot_ = std::move(other.slot_);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Ends the subscription: once this returns the callback is not running (on another thread)
    // and is never called again.
    void reset() noexcept {
        if (slot_) {
            std::lock_guard lock(slot_->call_mutex);
            slot_->active = false;
        }
        slot_.reset();
    }
    bool active() const { return slot_ != nullptr; }

private:
    std::shared_ptr<detail::SubscriberSlot> slot_;
};

namespace detail {

// The callbacks of one stream or value. add and deliver may be called from any thread;
// callbacks must not throw.
template <typename T>
class SubscriberList {
public:
    using Callback = std::function<void(const T&)>;

    Subscription add(Callback callback) {
        auto slot = std::make_shared<Slot>(std::move(callback));
        std::vector<std::shared_ptr<Slot>> ended;
        {
            std::lock_guard lock(mutex_);
            ended = take_ended_locked();
            slots_.push_back(slot);
        }
        return Subscription(std::move(slot));
    }

    // Calls every callback that is subscribed when its turn comes, in subscription order.
    void deliver(const T& value) const {
        std::vector<std::shared_ptr<Slot>> current;
        std::vector<std::shared_ptr<Slot>> ended;
        {
            std::lock_guard lock(mutex_);
            ended = take_ended_locked();
            current = slots_;
        }
        for (const auto& slot : current) {
            std::lock_guard call(slot->call_mutex);
            if (slot->active) {
                slot->callback(value);
            }
        }
    }

private:
    struct Slot : SubscriberSlot {
        explicit Slot(Callback c) : callback(std::move(c)) {}
        Callback callback;
    };

    // The ended slots leave the list here; the caller lets them go outside the lock, as their
    // callbacks' captures may do work when they go.
    std::vector<std::shared_ptr<Slot>> take_ended_locked() const {
        std::vector<std::shared_ptr<Slot>> ended;
        const auto gone = std::stable_partition(slots_.begin(), slots_.end(),
                                                [](const auto& slot) { return slot->active.load(); });
        std::move(gone, slots_.end(), std::back_inserter(ended));
        slots_.erase(gone, slots_.end());
        return ended;
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::shared_ptr<Slot>> slots_;  // guarded by mutex_
};

}  // namespace detail
}  // namespace vq
