/*
 * Drives the daily restart through a fake clock and a hand-run dispatcher, so no real time passes
 * and no thread is needed. One test checks the date arithmetic of next_daily_run alone; the others
 * change the fixture's setting and flags, look at a chosen moment, and compare the restarts, the
 * log lines and the next planned run. The plan carries over from look to look, so the order of the
 * looks within a test matters.
 */
#include "automation/daily_restart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation_test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The result lies strictly after the given moment: at 05:00:00 sharp the answer is 05:00 the next
// day, not the same instant again.
TEST(DailyRestartScheduleTest, NextRunIsTheNextReadingOfTheTimeOnADateNotYetRun) {
    const TimeOfDay five{5, 0};
    const LocalDate monday{2026, 3, 9, 0};
    const struct {
        Clock::time_point after;
        std::optional<LocalDate> last_run;
        Clock::time_point expected;
    } cases[] = {
        {FakeClock::local(2026, 3, 9, 4, 0, 0), std::nullopt, FakeClock::local(2026, 3, 9, 5, 0, 0)},
        {FakeClock::local(2026, 3, 9, 5, 0, 0), std::nullopt, FakeClock::local(2026, 3, 10, 5, 0, 0)},
        {FakeClock::local(2026, 3, 9, 23, 0, 0), std::nullopt, FakeClock::local(2026, 3, 10, 5, 0, 0)},
        // Run today already: not again today, even were the clock set back before the time.
        {FakeClock::local(2026, 3, 9, 4, 0, 0), monday, FakeClock::local(2026, 3, 10, 5, 0, 0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_daily_run(c.after, five, c.last_run), c.expected) << format_local(c.after, "%F %T");
    }
}

// The lambdas read these members at each call, so a test changes what the restart sees just by
// assigning to them. With the initial values it is on, the server runs, and nothing stands in the
// way of a restart.
class DailyRestartTest : public ::testing::Test, public test::AutomationFixture {
protected:
    DailyRestartSetting setting{true, TimeOfDay{5, 0}};
    bool running = true;
    bool held = false;
    bool timetable_stops_soon = false;
    std::vector<Clock::time_point> restarts;
    DailyRestart daily{services, [this] { return setting; },
                       DailyRestartActions{[this](Clock::time_point, std::chrono::minutes window) {
                                               // The timetable is asked about the next 30 minutes,
                                               // the same figure that the skip line shows.
                                               EXPECT_EQ(window, 30min);
                                               return timetable_stops_soon;
                                           },
                                           // The owner's answers, as its table gives them.
                                           [this](const std::string& announce) -> const char* {
                                               // A returned text is the reason for skipping and
                                               // nullptr means the restart was made. Being held is
                                               // tested first, so a held server that is also not
                                               // running reports 维护中.
                                               if (held) {
                                                   return "维护中";
                                               }
                                               if (!running) {
                                                   return "服务器未运行";
                                               }
                                               log.log_message(announce);
                                               restarts.push_back(clock.now());
                                               return nullptr;
                                           }}};

    // The restart thread's look at `moment`, then the interface thread's turn.
    void look_at(Clock::time_point moment) {
        // The clock has to be set first, because both turns and the recorded restart time read it.
        // The dispatcher comes last so that work posted by the look is done before the test checks
        // anything.
        clock.set(moment);
        daily.run_pending();
        dispatcher.run_pending();
    }
};

TEST_F(DailyRestartTest, RestartsARunningServerOnceAtTheTime) {
    // The first look comes after today's 05:00, so it restarts nothing and plans tomorrow.
    look_at(FakeClock::local(2026, 3, 9, 10, 0, 0));
    EXPECT_EQ(daily.next_run(), FakeClock::local(2026, 3, 10, 5, 0, 0));
    look_at(FakeClock::local(2026, 3, 10, 4, 59, 59));
    EXPECT_THAT(restarts, IsEmpty());
    look_at(FakeClock::local(2026, 3, 10, 5, 0, 0));
    // One second later is still well within the allowed lateness, so what prevents a second
    // restart is that the plan has already moved on.
    look_at(FakeClock::local(2026, 3, 10, 5, 0, 1));
    EXPECT_THAT(restarts, ElementsAre(FakeClock::local(2026, 3, 10, 5, 0, 0)));
    EXPECT_THAT(messages(), ElementsAre("⏰ 每日定时重启 (05:00)"));
    EXPECT_EQ(daily.next_run(), FakeClock::local(2026, 3, 11, 5, 0, 0));

    // A machine that slept through two days does not restart hours late, with players on by then:
    // skipped with a line, and the time is kept. Up to ten minutes late it still runs.
    look_at(FakeClock::local(2026, 3, 13, 9, 0, 0));
    EXPECT_EQ(restarts.size(), 1u);
    // The delay counts from the planned run, not from the latest one missed: 11 March 05:00 to 13
    // March 09:00 is 52 hours, or 3120 minutes.
    EXPECT_EQ(messages().back(), "⏰ 每日定时重启 (05:00) 已跳过: 已晚 3120 分钟");
    EXPECT_EQ(daily.next_run(), FakeClock::local(2026, 3, 14, 5, 0, 0));
    look_at(FakeClock::local(2026, 3, 14, 5, 10, 0));
    EXPECT_EQ(restarts.size(), 2u);
    // One second past the ten minutes is already too late; the look before it, at exactly
    // 05:10:00, still ran.
    look_at(FakeClock::local(2026, 3, 15, 5, 10, 1));
    EXPECT_EQ(restarts.size(), 2u);
}

TEST_F(DailyRestartTest, SkipsWithALineWhenARestartMakesNoSense) {
    const struct {
        bool running, held, stops_soon;
        const char* line;
    } cases[] = {
        {false, false, false, "⏰ 每日定时重启 (05:00) 已跳过: 服务器未运行"},
        {true, true, false, "⏰ 每日定时重启 (05:00) 已跳过: 维护中"},
        {true, false, true, "⏰ 每日定时重启 (05:00) 已跳过: 定时任务将在 30 分钟内停止服务器"},
    };
    // The look on the 9th at 10:00 plans the 10th, and each skipped run plans the day after it, so
    // the three cases fall on the 10th, 11th and 12th.
    int day = 10;
    look_at(FakeClock::local(2026, 3, 9, 10, 0, 0));
    for (const auto& c : cases) {
        running = c.running;
        held = c.held;
        timetable_stops_soon = c.stops_soon;
        const auto first = messages().size();
        look_at(FakeClock::local(2026, 3, day++, 5, 0, 0));
        EXPECT_THAT(messages(first), ElementsAre(c.line));
    }
    EXPECT_THAT(restarts, IsEmpty());
}

TEST_F(DailyRestartTest, OffOrAnInvalidTimeDoesNothingAndAChangedTimeAppliesAtOnce) {
    setting = {false, TimeOfDay{5, 0}};
    look_at(FakeClock::local(2026, 3, 9, 4, 0, 0));
    EXPECT_FALSE(daily.next_run());
    setting = {true, std::nullopt};
    look_at(FakeClock::local(2026, 3, 9, 5, 0, 0));
    EXPECT_FALSE(daily.next_run());

    setting = {true, TimeOfDay{6, 30}};
    // The clock has not moved since the last look; the new setting alone produces a plan for the
    // same day.
    look_at(FakeClock::local(2026, 3, 9, 5, 0, 0));
    EXPECT_EQ(daily.next_run(), FakeClock::local(2026, 3, 9, 6, 30, 0));
    look_at(FakeClock::local(2026, 3, 9, 6, 30, 0));
    EXPECT_EQ(restarts.size(), 1u);
    // Moved to later the same day: once a day still.
    setting = {true, TimeOfDay{7, 0}};
    look_at(FakeClock::local(2026, 3, 9, 6, 31, 0));
    // 07:00 on the 9th is still ahead, but that date has had its run at 06:30, so the plan goes to
    // the 10th.
    EXPECT_EQ(daily.next_run(), FakeClock::local(2026, 3, 10, 7, 0, 0));
    EXPECT_THAT(messages(), ElementsAre("⏰ 每日定时重启 (06:30)"));
}

// Summer time (the C library's TZ rules; Windows' CRT reads no such rules, so not run there).
TEST_F(DailyRestartTest, ATimeSkippedBySummerTimeRunsAfterTheGapAndARepeatedOneRunsOnce) {
    test::ScopedTimeZone zone(test::CENTRAL_EUROPE);
    setting = {true, TimeOfDay{2, 30}};
    // 2026-03-29: 02:00 becomes 03:00; 02:30 does not exist that day.
    look_at(FakeClock::local(2026, 3, 28, 12, 0, 0));
    look_at(FakeClock::local(2026, 3, 29, 1, 59, 0));
    const auto after_gap = *daily.next_run();
    EXPECT_EQ(format_local(after_gap, "%F %H:%M"), "2026-03-29 03:00");
    // Real time, not wall time: the clock jumps from 01:59 to 03:00 within one minute.
    EXPECT_EQ(after_gap - FakeClock::local(2026, 3, 29, 1, 59, 0), 1min);
    look_at(after_gap);
    EXPECT_EQ(restarts.size(), 1u);
    EXPECT_EQ(format_local(*daily.next_run(), "%F %H:%M"), "2026-03-30 02:30");

    // 2026-10-25: 03:00 becomes 02:00 again; 02:30 comes twice and runs once.
    look_at(FakeClock::local(2026, 10, 24, 12, 0, 0));
    // Counted after the October look, which finds the run planned for 30 March far too late, skips
    // it and plans 25 October.
    const auto before = restarts.size();
    // Built from 01:00, which occurs once that day, plus 90 minutes of elapsed time, because 02:30
    // itself would name two moments.
    const auto first_reading = FakeClock::local(2026, 10, 25, 1, 0, 0) + 90min;  // 02:30 summer time
    // The second 02:30 comes one hour after the first, so two hours of looks a minute apart pass
    // over both.
    for (auto moment = first_reading - 1min; moment <= first_reading + 2h; moment += 1min) {
        look_at(moment);
    }
    EXPECT_EQ(restarts.size(), before + 1);
    EXPECT_EQ(format_local(*daily.next_run(), "%F %H:%M"), "2026-10-26 02:30");
}

}  // namespace
}  // namespace vq
