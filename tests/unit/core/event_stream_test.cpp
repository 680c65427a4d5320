#include "core/event_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/observable.h"
#include "support/test_support.h"

namespace vq {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class EventStreamTest : public ::testing::Test {
protected:
    test::ManualDispatcher dispatcher;
    EventStream<std::string> stream{dispatcher};
    std::vector<std::string> seen;
};

TEST_F(EventStreamTest, EventsArriveOnTheDispatchersTurnInPublishOrder) {
    Subscription first = stream.subscribe([&](const std::string& e) { seen.push_back("a:" + e); });
    Subscription second = stream.subscribe([&](const std::string& e) { seen.push_back("b:" + e); });
    stream.publish("started");
    stream.publish("stopped");
    EXPECT_THAT(seen, IsEmpty());  // never on the publisher's thread
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre("a:started", "b:started", "a:stopped", "b:stopped"));
}

TEST_F(EventStreamTest, EventsFromSeveralThreadsKeepEachThreadsOrder) {
    Subscription subscription = stream.subscribe([&](const std::string& e) { seen.push_back(e); });
    std::vector<std::thread> publishers;
    for (const char* name : {"x", "y"}) {
        publishers.emplace_back([&, name] {
            for (int i = 0; i < 200; ++i) {
                stream.publish(name + std::to_string(i));
            }
        });
    }
    for (auto& publisher : publishers) {
        publisher.join();
    }
    dispatcher.run_pending();
    ASSERT_EQ(seen.size(), 400u);
    for (const char* name : {"x", "y"}) {
        int next = 0;
        for (const auto& event : seen) {
            if (event.starts_with(name)) {
                EXPECT_EQ(event, name + std::to_string(next++));
            }
        }
        EXPECT_EQ(next, 200);
    }
}

TEST_F(EventStreamTest, NothingReachesASubscriberThatHasGoneEvenIfQueuedBefore) {
    auto owner = std::make_unique<std::vector<std::string>>();
    auto subscription = std::make_unique<Subscription>(
        stream.subscribe([target = owner.get()](const std::string& e) { target->push_back(e); }));
    stream.publish("queued while the owner lived");
    subscription.reset();
    owner.reset();  // the callback would write into freed memory (ASan sees it)
    Subscription other = stream.subscribe([&](const std::string& e) { seen.push_back(e); });
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre("queued while the owner lived"));
}

TEST_F(EventStreamTest, ACallbackMayEndItsOwnSubscriptionAndAnotherOne) {
    Subscription mine;
    Subscription theirs = stream.subscribe([&](const std::string& e) { seen.push_back("theirs:" + e); });
    mine = stream.subscribe([&](const std::string& e) {
        seen.push_back("mine:" + e);
        mine.reset();
        theirs.reset();
    });
    stream.publish("one");
    stream.publish("two");
    dispatcher.run_pending();
    // "theirs" was subscribed first, so it saw "one" before "mine" ended it.
    EXPECT_THAT(seen, ElementsAre("theirs:one", "mine:one"));
}

TEST_F(EventStreamTest, AnEndOnAnotherThreadWaitsForTheCallUnderWay) {
    std::atomic<bool> in_call{false};
    std::atomic<bool> release{false};
    std::atomic<bool> call_finished{false};
    Subscription subscription = stream.subscribe([&](const std::string&) {
        in_call = true;
        while (!release) {
            std::this_thread::yield();
        }
        call_finished = true;
    });
    stream.publish("slow");
    std::thread interface_thread([&] { dispatcher.run_pending(); });
    while (!in_call) {
        std::this_thread::yield();
    }
    std::atomic<bool> ended{false};
    std::thread ender([&] {
        subscription.reset();
        ended = true;
        EXPECT_TRUE(call_finished);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(ended);
    release = true;
    ender.join();
    interface_thread.join();
    EXPECT_TRUE(ended);
}

TEST_F(EventStreamTest, DeliveriesQueuedWhenTheStreamGoesStillReachLiveSubscribers) {
    auto shortlived = std::make_unique<EventStream<std::string>>(dispatcher);
    Subscription subscription = shortlived->subscribe([&](const std::string& e) { seen.push_back(e); });
    shortlived->publish("last words");
    shortlived.reset();
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre("last words"));
}

class ObservableTest : public ::testing::Test {
protected:
    test::ManualDispatcher dispatcher;
    Observable<int> value{dispatcher, 1};
    std::vector<int> seen;
};

TEST_F(ObservableTest, TheLatestValueIsReadableAtOnceAndSubscribersHearOnTheDispatchersTurn) {
    Subscription subscription = value.subscribe([&](const int& v) { seen.push_back(v); });
    EXPECT_EQ(value.get(), 1);
    value.set(2);
    EXPECT_EQ(value.get(), 2);
    EXPECT_THAT(seen, IsEmpty());
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre(2));
}

TEST_F(ObservableTest, SetsBeforeTheTurnBecomeOneNotificationWithTheLatestValue) {
    Subscription subscription = value.subscribe([&](const int& v) { seen.push_back(v); });
    std::thread setter([&] {
        for (int i = 2; i <= 1000; ++i) {
            value.set(i);
        }
    });
    setter.join();
    EXPECT_EQ(dispatcher.queued(), 1u);  // a flood of sets never floods the event loop
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre(1000));
    value.set(1000);  // unchanged: nobody is told
    value.set(7);
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre(1000, 7));
}

TEST_F(ObservableTest, AnEndedSubscriptionHearsNothingMore) {
    auto subscription =
        std::make_unique<Subscription>(value.subscribe([&](const int& v) { seen.push_back(v); }));
    value.set(5);
    subscription.reset();
    dispatcher.run_pending();
    EXPECT_THAT(seen, IsEmpty());
}

}  // namespace
}  // namespace vq
