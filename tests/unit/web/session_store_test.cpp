#include "web/session_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "web/login_limiter.h"

namespace vq::web {
namespace {

using namespace std::chrono_literals;

// A steady clock the test moves by hand.
struct ManualTime {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    SteadyNow source() {
        return [this] { return now; };
    }
};

TEST(SessionStoreTest, SessionEndsAfterAnHourIdleOrADayInAll) {
    ManualTime time;
    SessionStore store(time.source());
    const auto idle = store.create("hash");
    const auto busy = store.create("hash");
    EXPECT_EQ(idle.id.size(), 64u);
    EXPECT_NE(idle.id, busy.id);
    EXPECT_NE(idle.csrf_token, idle.id);

    time.now += 59min;
    ASSERT_TRUE(store.find(busy.id, "hash"));
    time.now += 1min;
    EXPECT_FALSE(store.find(idle.id, "hash")) << "an hour without use ends a session";
    ASSERT_TRUE(store.find(busy.id, "hash"));

    // Used every 50 minutes, it still ends 24 hours after it began.
    for (int i = 0; i < 27; ++i) {
        time.now += 50min;
        ASSERT_TRUE(store.find(busy.id, "hash")) << i;
    }
    time.now += 50min;
    EXPECT_FALSE(store.find(busy.id, "hash"));
}

TEST(SessionStoreTest, ChangedPasswordHashEndsEverySessionMadeUnderTheOldOne) {
    ManualTime time;
    SessionStore store(time.source());
    const auto first = store.create("old");
    const auto second = store.create("old");
    const auto found = store.find(first.id, "old");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->csrf_token, first.csrf_token);

    EXPECT_FALSE(store.find(first.id, "new"));
    EXPECT_FALSE(store.find(second.id, "old")) << "gone with the change, also when asked with the old hash";
    EXPECT_EQ(store.size(), 0u);
}

TEST(SessionStoreTest, StoreKeepsAFixedNumberDroppingTheLeastRecentlyUsed) {
    ManualTime time;
    SessionStore store(time.source(), 3);
    const auto a = store.create("");
    time.now += 1s;
    const auto b = store.create("");
    time.now += 1s;
    const auto c = store.create("");
    time.now += 1s;
    ASSERT_TRUE(store.find(a.id, ""));  // a is now the most recently used
    const auto d = store.create("");
    EXPECT_EQ(store.size(), 3u);
    EXPECT_TRUE(store.find(a.id, ""));
    EXPECT_FALSE(store.find(b.id, ""));
    EXPECT_TRUE(store.find(c.id, ""));
    EXPECT_TRUE(store.find(d.id, ""));
    store.remove(d.id);
    EXPECT_FALSE(store.find(d.id, ""));
    EXPECT_FALSE(store.find("", ""));
}

TEST(LoginLimiterTest, FiveFailuresWithinTenMinutesLockTheAddressForTenMinutes) {
    ManualTime time;
    LoginLimiter limiter(time.source());
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(limiter.record_failure("10.0.0.5"));
        time.now += 2min;
    }
    EXPECT_EQ(limiter.locked_for("10.0.0.5"), 0);
    EXPECT_TRUE(limiter.record_failure("10.0.0.5"));  // the fifth, 8 minutes after the first
    EXPECT_EQ(limiter.locked_for("10.0.0.5"), 600);
    EXPECT_EQ(limiter.locked_for("10.0.0.6"), 0) << "other addresses are not affected";

    time.now += 9min + 59s;
    EXPECT_EQ(limiter.locked_for("10.0.0.5"), 1);
    time.now += 1s;
    EXPECT_EQ(limiter.locked_for("10.0.0.5"), 0);
    EXPECT_FALSE(limiter.record_failure("10.0.0.5")) << "the lockout starts the count afresh";
}

TEST(LoginLimiterTest, FailuresOlderThanTheWindowAndSuccessesDoNotCount) {
    ManualTime time;
    LoginLimiter limiter(time.source());
    for (int i = 0; i < 4; ++i) {
        limiter.record_failure("a");
    }
    time.now += 10min;  // the first four fall out of the window
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(limiter.record_failure("a"));
    }
    limiter.record_success("a");
    EXPECT_FALSE(limiter.record_failure("a"));
}

// Sessions used within one tick of the clock are still told apart: the one unused longest goes.
TEST(SessionStoreTest, TheSessionJustUsedStaysEvenWhenTheClockHasNotMoved) {
    ManualTime time;
    for (int round = 0; round < 20; ++round) {  // the store's own order is by a digest of the id
        SessionStore store(time.source(), 3);
        const auto users = store.create("");
        const auto b = store.create("");
        const auto c = store.create("");
        ASSERT_TRUE(store.find(users.id, ""));
        store.create("");
        EXPECT_TRUE(store.find(users.id, "")) << round;
        EXPECT_FALSE(store.find(b.id, "")) << round;
        EXPECT_TRUE(store.find(c.id, "")) << round;
    }
}

// A locked address is never forgotten to make room: the unlocked one seen longest ago goes, and
// while every remembered address is locked, a new address may not try at all.
TEST(LoginLimiterTest, RemembersABoundedNumberOfAddressesButNeverForgetsALockedOne) {
    ManualTime time;
    LoginLimiter limiter(time.source(), 2);
    for (int i = 0; i < 5; ++i) {
        limiter.record_failure("first");
    }
    ASSERT_EQ(limiter.locked_for("first"), 600);
    time.now += 1s;
    limiter.record_failure("second");
    time.now += 1s;
    limiter.record_failure("third");  // makes room by forgetting "second", not the locked "first"
    EXPECT_EQ(limiter.locked_for("first"), 598);
    for (int i = 0; i < 4; ++i) {
        limiter.record_failure("third");
    }
    ASSERT_GT(limiter.locked_for("third"), 0);

    EXPECT_EQ(limiter.admit_check("fourth"), 598) << "until the first lock ends";
    EXPECT_FALSE(limiter.record_failure("fourth"));
    EXPECT_GT(limiter.locked_for("first"), 0);
    time.now += 10min;
    EXPECT_EQ(limiter.admit_check("fourth"), 0);
}

TEST(LoginLimiterTest, AtMostTenPasswordChecksAMinuteOverAllAddresses) {
    ManualTime time;
    LoginLimiter limiter(time.source());
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(limiter.admit_check("10.0.0." + std::to_string(i)), 0) << i;
        time.now += 1s;
    }
    EXPECT_EQ(limiter.admit_check("10.0.0.99"), 50) << "the first check leaves the minute in 50 s";
    EXPECT_EQ(limiter.admit_check("10.0.0.0"), 50);
    time.now += 50s;
    EXPECT_EQ(limiter.admit_check("10.0.0.99"), 0);
    EXPECT_EQ(limiter.admit_check("10.0.0.98"), 1) << "the next one left a second later";
}

// Strangers' checks, this machine's and those of addresses that logged in before come out of
// budgets of their own: a flood of wrong guesses from elsewhere never turns the owner away.
TEST(LoginLimiterTest, ThisMachineAndAddressesThatLoggedInBeforeHaveBudgetsOfTheirOwn) {
    ManualTime time;
    LoginLimiter limiter(time.source());
    limiter.record_success("192.168.1.20");  // the owner's phone, logged in yesterday
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(limiter.admit_check("10.0.0." + std::to_string(i)), 0) << i;
    }
    const struct {
        const char* address;
        bool admitted;
    } cases[] = {
        {"10.0.0.77", false},   {"127.0.0.1", true},     {"::1", true},
        {"192.168.1.20", true}, {"192.168.1.21", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(limiter.admit_check(c.address) == 0, c.admitted) << c.address;
    }
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(limiter.admit_check("127.0.0.2"), 0) << i;
    }
    EXPECT_GT(limiter.admit_check("127.0.0.1"), 0) << "this machine's own budget is bounded too";
    EXPECT_EQ(limiter.admit_check("192.168.1.20"), 0) << "apart from the known addresses'";
}

}  // namespace
}  // namespace vq::web
