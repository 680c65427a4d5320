/*
 * Tests the weekly timetable from its settings to the start and stop actions. Settings are edited
 * in the config, copied with copy_timetable_settings and turned into weekday jobs by
 * update_schedules; a due job then posts its action to the dispatcher, which runs it. Most tests
 * play the scheduler thread themselves with the fake clock, and one starts a real thread. The next
 * start, the countdown and the questions asked by other features are checked at fixed moments in
 * March 2026, where the 9th is a Monday.
 */
#include "automation/timetable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "automation_test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two counters stand in for the server: an action adds to them when the dispatcher runs it, so
// they show what was carried out and not merely posted.
class TimetableTest : public ::testing::Test, public test::AutomationFixture {
protected:
    int starts = 0;
    int stops = 0;
    Timetable timetable{services, config, ServerActions{[this] { ++starts; }, [this] { ++stops; }}};

    // The timetable on, unified times, only the given weekdays enabled.
    void enable_days(std::initializer_list<const char*> days) {
        edit([&](Json& settings) {
            settings["schedule_enabled"] = true;
            for (const char* key : WEEKDAY_KEYS) {
                settings["custom_schedule_days"][key]["enabled"] = false;
            }
            for (const char* key : days) {
                settings["custom_schedule_days"][key]["enabled"] = true;
            }
        });
        timetable.copy_timetable_settings();
    }

    // Searches from the end because the view keeps each label it was given, and the newest counts.
    // Gives "text|tone" with an empty tone if none was set, or an empty string if the status was
    // never shown.
    std::string status_label() const {
        for (auto it = view.labels.rbegin(); it != view.labels.rend(); ++it) {
            if (it->key == LabelKey::ScheduleStatus) {
                return it->text + "|" + (it->tone ? test::tone_name(*it->tone) : "");
            }
        }
        return {};
    }
};

TEST_F(TimetableTest, OffRegistersNothingAndShowsDisabled) {
    timetable.copy_timetable_settings();
    timetable.update_schedules();
    EXPECT_THAT(timetable.scheduler().jobs(), IsEmpty());
    EXPECT_EQ(status_label(), "已禁用|muted");
    EXPECT_THAT(messages(), IsEmpty());

    // Turned off, it shows dashes and says why; this differs from being on with no day enabled,
    // which has a text of its own.
    const auto display = timetable._calculate_next_restart_info();
    EXPECT_EQ(display.next_start_text, "--:--");
    EXPECT_EQ(display.countdown_text, "未启用定时任务");
    EXPECT_EQ(display.countdown_tone, Tone::Muted);
    EXPECT_FALSE(timetable.next_scheduled_restart_time());
}

TEST_F(TimetableTest, SevenEnabledDaysGiveFourteenJobs) {
    enable_days({"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"});
    timetable.update_schedules();
    // A start and a stop for each of the seven days.
    EXPECT_EQ(timetable.scheduler().jobs().size(), 14u);
    EXPECT_THAT(messages(), ElementsAre("✅ 定时任务已启用 (14 个)"));
    EXPECT_EQ(status_label(), "已启用|good");

    // Registering again replaces the jobs instead of adding to them.
    timetable.update_schedules();
    EXPECT_EQ(timetable.scheduler().jobs().size(), 14u);
}

TEST_F(TimetableTest, EveryDayDisabledLogsZeroAndFindsNoPlan) {
    enable_days({});
    timetable.update_schedules();
    EXPECT_THAT(timetable.scheduler().jobs(), IsEmpty());
    EXPECT_THAT(messages(), ElementsAre("✅ 定时任务已启用 (0 个)"));
    // On with nothing to do is still on: the status is good and the log says 0.
    EXPECT_EQ(status_label(), "已启用|good");
    const auto display = timetable._calculate_next_restart_info();
    EXPECT_EQ(display.next_start_text + "|" + display.countdown_text, "无有效计划|--");
    EXPECT_EQ(display.next_start_tone, Tone::Muted);
}

TEST_F(TimetableTest, NextStartAndCountdown) {
    enable_days({"monday"});
    struct Case {
        Clock::time_point now;
        const char* next_start;
        const char* countdown;
    };
    // The next start is strictly later than now, so at 17:00:00 sharp a whole week is left, and 30
    // seconds after it 6 days and 23:59:30. The last two rows show where days begin: 24 and a half
    // hours stay as 24:30:00, while 25 hours become one day and 01:00:00.
    const Case cases[] = {
        {FakeClock::local(2026, 3, 9, 17, 0, 30), "03-16 17:00", "6天 23:59:30"},
        {FakeClock::local(2026, 3, 9, 16, 59, 59), "03-09 17:00", "00:00:01"},
        {FakeClock::local(2026, 3, 9, 17, 0, 0), "03-16 17:00", "7天 00:00:00"},
        {FakeClock::local(2026, 3, 15, 16, 30, 0), "03-16 17:00", "24:30:00"},
        {FakeClock::local(2026, 3, 15, 16, 0, 0), "03-16 17:00", "1天 01:00:00"},
    };
    for (const auto& c : cases) {
        clock.set(c.now);
        const auto display = timetable._calculate_next_restart_info();
        EXPECT_EQ(display.next_start_text, c.next_start) << format_local(c.now, "%F %T");
        EXPECT_EQ(display.countdown_text, c.countdown) << format_local(c.now, "%F %T");
        EXPECT_EQ(display.next_start_tone, Tone::Accent);
        EXPECT_EQ(display.countdown_tone, Tone::Good);
        // The time given to other code must agree with the one on display.
        EXPECT_EQ(format_local(*timetable.next_scheduled_restart_time(), "%m-%d %H:%M"), c.next_start);
    }
}

TEST_F(TimetableTest, MissingWeekdayIsRegisteredButNeverShown) {
    enable_days({"tuesday"});
    // Removes the record itself, which is not the same as disabling the day.
    edit([](Json& settings) { settings["custom_schedule_days"].erase("monday"); });
    timetable.update_schedules();

    const auto jobs = timetable.scheduler().jobs();
    // Two jobs for Tuesday and two for Monday, which counts as enabled when its record is missing.
    // Weekdays count from Monday as 0, and a day's two jobs stand together.
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].weekday, 0);
    EXPECT_EQ(jobs[2].weekday, 1);
    clock.set(FakeClock::local(2026, 3, 9, 10, 0, 0));  // Monday morning
    // Monday 17:00 is nearer and has a job, yet the display passes over a day without a record and
    // names Tuesday.
    EXPECT_EQ(timetable._calculate_next_restart_info().next_start_text, "03-10 17:00");
}

TEST_F(TimetableTest, ADayWithAnUnreadableTimeIsLeftOutAlone) {
    enable_days({"monday", "tuesday"});
    edit([](Json& settings) {
        // Per-day times, so that Monday's own start is the one read.
        settings["use_unified_schedule"] = false;
        settings["custom_schedule_days"]["monday"]["start"] = "25:00";
    });
    // Copied again, because enable_days took its copy before this edit.
    timetable.copy_timetable_settings();
    timetable.update_schedules();

    const auto jobs = timetable.scheduler().jobs();
    // Just Tuesday's pair: Monday loses its stop as well as its unreadable start, so no half of a
    // day is registered.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].weekday, 1);
    const auto lines = messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("⚠️ 周一 (monday) 的定时时间无效"));
    // The count in the log covers the jobs really registered, not the days switched on.
    EXPECT_EQ(lines[1], "✅ 定时任务已启用 (2 个)");
    EXPECT_EQ(timetable._calculate_next_restart_info().next_start_text, "03-10 17:00");
}

TEST_F(TimetableTest, UnifiedModeIgnoresTheRecordsOwnTimes) {
    enable_days({"monday"});
    // The day's own times are set to differ from the unified ones, so using the wrong pair would
    // show.
    edit([](Json& settings) {
        settings["custom_schedule_days"]["monday"]["start"] = "08:00";
        settings["custom_schedule_days"]["monday"]["end"] = "09:00";
        settings["unified_start_time"] = "18:30";
        settings["unified_end_time"] = "1:05";
    });
    timetable.update_schedules();
    const auto jobs = timetable.scheduler().jobs();
    ASSERT_EQ(jobs.size(), 2u);
    // Packs hour and minute into one number for a single comparison: 18:30 gives 1830 and 1:05
    // gives 105.
    EXPECT_EQ(jobs[0].time.hour * 100 + jobs[0].time.minute, 1830);
    EXPECT_EQ(jobs[1].time.hour * 100 + jobs[1].time.minute, 105);
    EXPECT_EQ(timetable._calculate_next_restart_info().next_start_text, "03-09 18:30");
}

// Whether a server already runs is the owner's to decide (a start then does nothing more): the
// timetable sends its start each time it is due.
TEST_F(TimetableTest, StartJobSendsItsStartEachTimeItIsDue) {
    enable_days({"monday"});
    timetable.update_schedules();
    clock.set(FakeClock::local(2026, 3, 9, 17, 0, 0));
    // The scheduler's turn finds the due job and posts its start; the dispatcher's turn after it
    // makes the call.
    timetable.scheduler().run_pending();
    dispatcher.run_pending();
    EXPECT_EQ(starts, 1);
    // Contains, because the log also has the line from registering the jobs.
    EXPECT_THAT(messages(), Contains("⏰ 定时启动 (Monday 17:00)"));

    // The same job, due again a week later without being registered again.
    clock.set(FakeClock::local(2026, 3, 16, 17, 0, 0));
    timetable.scheduler().run_pending();
    dispatcher.run_pending();
    EXPECT_EQ(starts, 2);
}

TEST_F(TimetableTest, StopJobAlwaysPostsTheStop) {
    enable_days({"monday"});
    timetable.update_schedules();
    clock.set(FakeClock::local(2026, 3, 16, 2, 0, 0));  // the Monday 02:00 job, a week on
    timetable.scheduler().run_pending();
    EXPECT_EQ(stops, 0);  // posted, not run on the scheduler thread
    dispatcher.run_pending();
    EXPECT_EQ(stops, 1);
    EXPECT_THAT(messages(), Contains("⏰ 定时停止 (Monday 02:00)"));
}

// The scheduler thread runs each job when its time comes, week after week, and runs nothing
// once its timetable is gone.
TEST_F(TimetableTest, SchedulerThreadRunsDueJobsUntilStopped) {
    // A one-millisecond tick, so the thread notices a moved clock almost at once.
    Timings fast;
    fast.scheduler_tick = 1ms;
    std::atomic<int> threaded_starts{0};
    enable_days({"monday"});
    {
        // A second timetable in a block of its own: leaving the block destroys it, and that must
        // end its thread.
        Timetable threaded{with_timings(fast), config, ServerActions{[&] { ++threaded_starts; }, [] {}}};
        // It needs its own copy of the settings, since enable_days filled the fixture's timetable.
        // Its jobs come without a call to update_schedules here.
        threaded.copy_timetable_settings();
        threaded.start_scheduler();
        EXPECT_TRUE(threaded.scheduler_running());
        clock.set(FakeClock::local(2026, 3, 9, 17, 0, 0));
        // Keeps running the dispatcher while it waits, as the thread only posts the start.
        EXPECT_TRUE(test::run_until(dispatcher, [&] { return threaded_starts == 1; }));
        clock.set(FakeClock::local(2026, 3, 16, 17, 0, 0));
        EXPECT_TRUE(test::run_until(dispatcher, [&] { return threaded_starts == 2; }));
    }
    // A third Monday at 17:00, when a surviving thread would have a job due; 20 ms gives it many
    // ticks to act.
    clock.set(FakeClock::local(2026, 3, 23, 17, 0, 0));
    std::this_thread::sleep_for(20ms);
    dispatcher.run_pending();
    EXPECT_EQ(threaded_starts, 2);
    EXPECT_EQ(starts, 0);  // the fixture's own timetable has no thread
}

TEST_F(TimetableTest, PerDayDialogShowsDefaultsAndSavesInMemoryOnly) {
    // Two kinds of gap: Sunday has no record at all, and Monday's record has no times.
    edit([](Json& settings) {
        settings["custom_schedule_days"].erase("sunday");
        settings["custom_schedule_days"]["monday"] = {{"enabled", false}};
    });
    auto rows = timetable.advanced_schedule_form();
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].label, "周一");
    EXPECT_FALSE(rows[0].enabled);
    EXPECT_EQ(rows[0].start + "-" + rows[0].end, "17:00-02:00");
    // The missing record reads as enabled, with the default times, as it does when jobs are
    // registered.
    EXPECT_TRUE(rows[6].enabled);
    EXPECT_EQ(rows[6].weekday, "sunday");

    const std::string file_before = test::read_bytes(dir / "server_config.json");
    rows[6].start = "25:99";  // not checked here
    rows[6].enabled = false;
    timetable.save_advanced_schedule(rows);

    EXPECT_THAT(view.messages, ElementsAre("成功|已保存"));
    const Json sunday = config.read([](const Json& s) { return s["custom_schedule_days"]["sunday"]; });
    // Saving creates the missing record from the row, and the unreadable time is stored as typed.
    EXPECT_EQ(sunday, Json::parse(R"({"enabled": false, "start": "25:99", "end": "02:00"})"));
    EXPECT_EQ(test::read_bytes(dir / "server_config.json"), file_before);
    // Neither the file nor the jobs follow from this save; both need their own step.
    EXPECT_THAT(timetable.scheduler().jobs(), IsEmpty());
}

// What the daily restart and the automatic server update ask: does the timetable stop the
// server soon, and does it want it off now. Monday on, 17:00 → 02:00 (the defaults).
TEST_F(TimetableTest, TellsWhetherItStopsTheServerSoonAndWhetherItWantsItOffNow) {
    // The first answer looks ahead for a stop within the window, the second looks back at whether
    // the last event was a start or a stop. At 01:40 the stop is 20 minutes away, but the last
    // event is still the start of the Monday before, so the server is not yet wanted off.
    const struct {
        Clock::time_point now;
        bool stops_within_half_an_hour;
        bool wants_off;
    } cases[] = {
        {FakeClock::local(2026, 3, 9, 1, 40, 0), true, false},   // last: the start a week ago
        {FakeClock::local(2026, 3, 9, 1, 20, 0), false, false},  // the stop is 40 minutes off
        {FakeClock::local(2026, 3, 9, 2, 0, 0), true, true},     // stops this very minute
        {FakeClock::local(2026, 3, 9, 2, 0, 59), true, true},    // ... still the same minute
        {FakeClock::local(2026, 3, 9, 2, 1, 0), false, true},    // stopped a minute ago
        {FakeClock::local(2026, 3, 9, 10, 0, 0), false, true},
        {FakeClock::local(2026, 3, 9, 17, 0, 0), false, false},   // started just now
        {FakeClock::local(2026, 3, 12, 10, 0, 0), false, false},  // Thursday: on until Monday 02:00
    };
    enable_days({"monday"});
    timetable.update_schedules();
    for (const auto& c : cases) {
        EXPECT_EQ(timetable.stops_server_within(c.now, 30min), c.stops_within_half_an_hour)
            << format_local(c.now, "%F %T");
        // From the stop's minute on the answer is true, and the next start at 17:00 ends it.
        EXPECT_EQ(timetable.wants_server_off(c.now), c.wants_off) << format_local(c.now, "%F %T");
    }

    // Off, the timetable wants nothing.
    edit([](Json& settings) { settings["schedule_enabled"] = false; });
    timetable.copy_timetable_settings();
    timetable.update_schedules();
    // The same two moments answered true above, so the change comes from switching the timetable
    // off.
    EXPECT_FALSE(timetable.stops_server_within(FakeClock::local(2026, 3, 9, 1, 40, 0), 30min));
    EXPECT_FALSE(timetable.wants_server_off(FakeClock::local(2026, 3, 9, 10, 0, 0)));
}

}  // namespace
}  // namespace vq
