#pragma once
// A value that one part of the program keeps current and others follow: set from any thread,
// read from any thread, and its subscribers told on the interface thread through the
// Dispatcher. It is state, not a record of changes: several sets before the interface thread's
// next turn lead to one notification with the latest value, so a value set many times a second
// never floods the event loop. A set that leaves the value as it was tells nobody.

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "core/dispatcher.h"
#include "core/subscription.h"

namespace vq {

template <typename T>
class Observable {
public:
    explicit Observable(Dispatcher& dispatcher, T initial = T{})
        : dispatcher_(dispatcher), core_(std::make_shared<Core>(std::move(initial))) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    // Any thread: the latest value set.
    T get() const {
        std::lock_guard lock(core_->mutex);
        return core_->value;
    }

    // Any thread; never waits for the interface thread.
    void set(T value) {
        {
            std::lock_guard lock(core_->mutex);
            if constexpr (std::equality_comparable<T>) {
                if (core_->value == value) {
                    return;
                }
            }
            core_->value = std::move(value);
            if (core_->notification_queued) {
                return;  // the queued notification reads the value when it runs
            }
            core_->notification_queued = true;
        }
        if (!dispatcher_.post([core = core_] { core->notify(); })) {
            std::lock_guard lock(core_->mutex);
            core_->notification_queued = false;
        }
    }

    // Any thread. `callback` runs on the interface thread with the latest value after each
    // change, while the returned subscription lives; it must not throw. It is not called with
    // the value of the moment: a subscriber that needs it reads get().
    [[nodiscard]] Subscription subscribe(std::function<void(const T&)> callback) {
        return core_->subscribers.add(std::move(callback));
    }

private:
    struct Core {
        explicit Core(T initial) : value(std::move(initial)) {}
        void notify() {
            const T latest = [this] {
                std::lock_guard lock(mutex);
                notification_queued = false;
                return value;
            }();
            subscribers.deliver(latest);
        }
        std::mutex mutex;
        T value;                           // guarded by mutex
        bool notification_queued = false;  // guarded by mutex
        detail::SubscriberList<T> subscribers;
    };

    Dispatcher& dispatcher_;
    std::shared_ptr<Core> core_;  // shared with queued notifications
};

}  // namespace vq
