#include "automation/weekly_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <thread>

#include "automation_test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;

constexpr int MONDAY = 0;

TEST(WeeklySchedulerTest, FirstRunIsTheNextOccurrenceAfterRegistration) {
    struct Case {
        Clock::time_point now;
        Clock::time_point expected;
    };
    const Case cases[] = {
        {FakeClock::local(2026, 3, 9, 16, 0, 0), FakeClock::local(2026, 3, 9, 17, 0, 0)},  // later today
        {FakeClock::local(2026, 3, 9, 17, 0, 0),
         FakeClock::local(2026, 3, 16, 17, 0, 0)},  // exactly now: a week on
        {FakeClock::local(2026, 3, 10, 9, 0, 0), FakeClock::local(2026, 3, 16, 17, 0, 0)},    // Tuesday
        {FakeClock::local(2026, 3, 15, 23, 59, 0), FakeClock::local(2026, 3, 16, 17, 0, 0)},  // Sunday night
    };
    for (const auto& c : cases) {
        FakeClock clock(c.now);
        WeeklyScheduler scheduler(clock);
        scheduler.every(MONDAY, "17:00", "t", [] {});
        ASSERT_EQ(scheduler.jobs().size(), 1u);
        EXPECT_EQ(scheduler.jobs()[0].next_run, c.expected) << format_local(c.now, "%F %T");
    }
}

TEST(WeeklySchedulerTest, DueJobRunsOnceThenAWeekLater) {
    FakeClock clock(FakeClock::local(2026, 3, 9, 16, 59, 0));
    WeeklyScheduler scheduler(clock);
    int runs = 0;
    scheduler.every(MONDAY, "17:00", "t", [&] { ++runs; });

    EXPECT_EQ(scheduler.run_pending(), 0u);
    clock.advance(60s);
    EXPECT_EQ(scheduler.run_pending(), 1u);
    clock.advance(1s);
    EXPECT_EQ(scheduler.run_pending(), 0u);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(scheduler.jobs()[0].next_run, FakeClock::local(2026, 3, 16, 17, 0, 0));

    clock.set(FakeClock::local(2026, 3, 16, 17, 0, 0));
    scheduler.run_pending();
    EXPECT_EQ(runs, 2);
}

TEST(WeeklySchedulerTest, ClearDropsOnlyTheJobsOfThatTag) {
    FakeClock clock(FakeClock::local(2026, 3, 9, 10, 0, 0));
    WeeklyScheduler scheduler(clock);
    scheduler.every(MONDAY, "17:00", "timetable", [] {});
    scheduler.every(1, "02:00", "timetable", [] {});
    scheduler.every(2, "03:00", "other", [] {});
    scheduler.clear("timetable");
    ASSERT_EQ(scheduler.jobs().size(), 1u);
    EXPECT_EQ(scheduler.jobs()[0].tag, "other");
}

TEST(WeeklySchedulerTest, TimesThatAreNoTimeOfDayAreRefused) {
    FakeClock clock(FakeClock::local(2026, 3, 9, 10, 0, 0));
    WeeklyScheduler scheduler(clock);
    for (const char* text :
         {"25:00", "24:00", "17-00", "", "7:60", "a:b", "17:00:00", ":5", "1 7:05", "\u3000:05"}) {
        EXPECT_THROW(scheduler.every(MONDAY, text, "t", [] {}), std::invalid_argument) << text;
    }
    // One-digit parts, and white space around either part (the full-width space of a Chinese
    // input method too).
    for (const char* text : {"7:5", " 7:05", "\u30007:05\u3000", "7\u3000:\u00A005"}) {
        scheduler.every(MONDAY, text, "t", [] {});
        EXPECT_EQ(scheduler.jobs().back().time.hour, 7) << text;
        EXPECT_EQ(scheduler.jobs().back().time.minute, 5) << text;
    }
}

TEST(WeeklySchedulerTest, AJobThatThrowsDoesNotStopTheOthers) {
    FakeClock clock(FakeClock::local(2026, 3, 9, 17, 0, 0));
    WeeklyScheduler scheduler(clock);
    int runs = 0;
    scheduler.every(MONDAY, "16:00", "t", [] { throw std::runtime_error("boom"); });
    scheduler.every(MONDAY, "16:30", "t", [&] { ++runs; });
    clock.set(FakeClock::local(2026, 3, 16, 17, 0, 0));
    EXPECT_EQ(scheduler.run_pending(), 2u);
    EXPECT_EQ(runs, 1);
}

TEST(WeeklySchedulerTest, SummerTimeChangeKeepsTheWallClockTime) {
    // Central European rules: clocks go forward on the last Sunday of March.
    test::ScopedTimeZone zone(test::CENTRAL_EUROPE);
    FakeClock clock(FakeClock::local(2026, 3, 23, 18, 0, 0));
    WeeklyScheduler scheduler(clock);
    scheduler.every(MONDAY, "17:00", "t", [] {});
    const auto next = scheduler.jobs()[0].next_run;
    EXPECT_EQ(format_local(next, "%F %H:%M"), "2026-03-30 17:00");
    EXPECT_EQ(next - FakeClock::local(2026, 3, 23, 17, 0, 0), 167h);
}

TEST(WeeklySchedulerTest, InterfaceThreadMayClearAndRegisterWhileTheSchedulerThreadRuns) {
    FakeClock clock(FakeClock::local(2026, 3, 9, 16, 0, 0));
    WeeklyScheduler scheduler(clock);
    std::atomic<int> runs{0};
    std::jthread runner([&](std::stop_token stop) { scheduler.run(stop, 1ms); });
    for (int round = 0; round < 200; ++round) {
        scheduler.clear("t");
        for (int day = 0; day < 7; ++day) {
            scheduler.every(day, "17:00", "t", [&] { ++runs; });
            scheduler.every(day, "02:00", "t", [&] { ++runs; });
        }
        EXPECT_EQ(scheduler.jobs().size(), 14u);
    }
    // Registered jobs run on the scheduler thread once their time comes.
    clock.set(FakeClock::local(2026, 3, 9, 17, 0, 0));
    for (int i = 0; i < 2000 && runs == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    runner.request_stop();
    runner.join();
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace vq
