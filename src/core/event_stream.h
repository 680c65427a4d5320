#pragma once
// A typed stream of events: publishers on any thread, subscribers on the interface thread.
// Each publish posts one delivery through the Dispatcher, so subscribers see the events in the
// order they were published, at the interface thread's next turns, and never on the
// publisher's thread (a publisher holding a lock cannot meet a subscriber taking it).
//
// A delivery goes to whoever is subscribed when it runs. Deliveries still queued when the
// stream goes are made all the same (the subscribers' list is shared with them); a subscriber
// that has gone is skipped (see Subscription).

#include <functional>
#include <memory>
#include <utility>

#include "core/dispatcher.h"
#include "core/subscription.h"

namespace vq {

template <typename Event>
class EventStream {
public:
    explicit EventStream(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Any thread; never waits for the interface thread. False when the dispatcher dropped the
    // delivery (its loop is gone): nobody will see this event.
    bool publish(Event event) {
        return dispatcher_.post(
            [subscribers = subscribers_, event = std::move(event)] { subscribers->deliver(event); });
    }

    // Any thread (usually the interface thread, at set-up). `callback` runs on the interface
    // thread for every event delivered while the returned subscription lives; it must not throw.
    [[nodiscard]] Subscription subscribe(std::function<void(const Event&)> callback) {
        return subscribers_->add(std::move(callback));
    }

private:
    Dispatcher& dispatcher_;
    std::shared_ptr<detail::SubscriberList<Event>> subscribers_ =
        std::make_shared<detail::SubscriberList<Event>>();
};

}  // namespace vq
