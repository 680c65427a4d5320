#include "history/history_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq {
namespace {

using namespace std::chrono_literals;
using test::FakeClock;
using test::ManualDispatcher;
using test::TempDir;

constexpr std::int64_t DAY = 24 * 3600;

std::int64_t seconds_of(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

class HistoryRecorderTest : public ::testing::Test {
protected:
    HistoryRecorder::Context context() {
        return HistoryRecorder::Context{dir / HISTORY_FILE_NAME, [this] {
                                            HistorySample sample;
                                            sample.server_running = running.load();
                                            sample.player_count = players.load();
                                            sample.player_names = {"Ada"};
                                            sample.cpu_percent = 25.0;
                                            sample.memory_percent = 50.0;
                                            return sample;
                                        }};
    }
    Services services(const Timings& timings = {}) { return Services{log, dispatcher, view, clock, timings}; }
    std::int64_t now() const { return seconds_of(clock.now()); }

    TempDir dir;
    FakeClock clock{FakeClock::local(2026, 3, 1, 12, 0, 0)};
    ManualDispatcher dispatcher;
    ActivityLog log{clock, dispatcher};
    test::FakeView view;
    std::atomic<bool> running{true};
    std::atomic<int> players{1};
};

TEST_F(HistoryRecorderTest, SamplesOnceAMinuteOnTheClockWithTheEventsInBetween) {
    HistoryRecorder recorder(services(), context());
    const std::int64_t start = now();
    recorder.tick();  // sets the minute going
    clock.advance(30s);
    recorder.record_event(HistoryEventKind::ServerCrashed);
    recorder.tick();
    clock.advance(30s);
    players = 3;
    recorder.tick();
    clock.advance(59s);
    recorder.tick();
    clock.advance(1s);
    recorder.tick();

    HistoryStore store(dir / HISTORY_FILE_NAME, [](const std::string&) {});
    const auto samples = store.samples_between(start, start + 3600);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].time, start + 60);
    EXPECT_EQ(samples[0].player_count, 3);
    EXPECT_EQ(samples[1].time, start + 120);
    const auto events = store.events_between(start, start + 3600);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, start + 30);
    EXPECT_EQ(events[0].kind, HistoryEventKind::ServerCrashed);
}

// The program's events reach the history through the stream, at the interface thread's turn,
// with the times they happened; the kinds the history does not keep pass by.
TEST_F(HistoryRecorderTest, RecordsTheServerAndBackupEventsOfTheStreamAtTheirOwnTimes) {
    ProgramEvents events{dispatcher};
    auto recorder = std::make_unique<HistoryRecorder>(services(), context());
    recorder->record_events_of(events);
    const std::int64_t start = now();
    const auto at = [&](int seconds) { return clock.now() + std::chrono::seconds(seconds); };
    const std::vector<std::pair<ProgramEventKind, std::optional<HistoryEventKind>>> kinds = {
        {ProgramEventKind::ServerStarted, HistoryEventKind::ServerStarted},
        {ProgramEventKind::ServerStopped, HistoryEventKind::ServerStopped},
        {ProgramEventKind::ServerCrashed, HistoryEventKind::ServerCrashed},
        {ProgramEventKind::ServerRestarted, HistoryEventKind::ServerRestarted},
        {ProgramEventKind::ServerRestartedAfterCrash, HistoryEventKind::ServerRestarted},
        {ProgramEventKind::ServerHung, HistoryEventKind::ServerHung},
        {ProgramEventKind::ServerUpdateInstalled, HistoryEventKind::ServerUpdated},
        {ProgramEventKind::ServerUpdateFailed, HistoryEventKind::ServerUpdateFailed},
        {ProgramEventKind::ServerUpdateFound, std::nullopt},
        {ProgramEventKind::CrashLoop, std::nullopt},
        {ProgramEventKind::BackupMade, HistoryEventKind::BackupMade},
        {ProgramEventKind::BackupFailed, HistoryEventKind::BackupFailed},
        {ProgramEventKind::BackupRestored, std::nullopt},
        {ProgramEventKind::BackupRestoreFailed, std::nullopt},
        {ProgramEventKind::UpdateFound, std::nullopt},
    };
    std::vector<HistoryEvent> expected;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const int seconds = 10 * static_cast<int>(i + 1);
        events.publish({kinds[i].first, at(seconds), "v9.9"});
        if (kinds[i].second) {
            expected.push_back({start + seconds, *kinds[i].second});
        }
    }
    clock.advance(std::chrono::minutes(5));
    dispatcher.run_pending();
    recorder->tick();

    HistoryStore check(dir / HISTORY_FILE_NAME, [](const std::string&) {});
    const auto recorded = check.events_between(start, start + 3600);
    ASSERT_EQ(recorded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorded[i].time, expected[i].time);
        EXPECT_EQ(recorded[i].kind, expected[i].kind);
    }

    // An event still queued when the recorder goes reaches nothing.
    events.publish({ProgramEventKind::ServerStarted, clock.now()});
    recorder.reset();
    dispatcher.run_pending();
}

TEST_F(HistoryRecorderTest, KeepsThirtyDaysAndPrunesOnceAnHour) {
    const std::int64_t start = now();
    {
        HistoryStore seed(dir / HISTORY_FILE_NAME, [](const std::string&) {});
        seed.add_sample({start - 30 * DAY - 1, true, 1, {}, 1, 1});
        seed.add_sample({start - 30 * DAY, true, 1, {}, 1, 1});
        seed.add_events({{start - 31 * DAY, HistoryEventKind::BackupMade}});
    }
    HistoryRecorder recorder(services(), context());
    recorder.tick();  // the first turn prunes
    HistoryStore check(dir / HISTORY_FILE_NAME, [](const std::string&) {});
    EXPECT_EQ(check.samples_between(0, start + DAY).size(), 1u);
    EXPECT_TRUE(check.events_between(0, start + DAY).empty());

    // What turns 30 days old goes at the next hourly prune, not at the next minute.
    clock.advance(59min);
    recorder.tick();
    EXPECT_EQ(check.samples_between(start - 30 * DAY, start - 30 * DAY + 1).size(), 1u);
    clock.advance(1min);
    recorder.tick();
    EXPECT_TRUE(check.samples_between(0, start).empty());
}

TEST_F(HistoryRecorderTest, ARequestedChartIsPostedBackAggregatedForTheRange) {
    const std::int64_t start = now();
    {
        HistoryStore seed(dir / HISTORY_FILE_NAME, [](const std::string&) {});
        // One quarter hour of a week's chart: 15 samples, one with more players.
        const std::int64_t quarter = start + 1 - 7 * DAY + 400 * 900;
        for (int i = 0; i < 15; ++i) {
            seed.add_sample(
                {quarter + i * 60, true, i == 7 ? 4 : 1, {i == 7 ? "Busy" : "Quiet"}, 10.0 + i, 50.0});
        }
        seed.add_events({{start - 3 * DAY, HistoryEventKind::ServerRestarted},
                         {start - 8 * DAY, HistoryEventKind::ServerStarted}});
    }
    HistoryRecorder recorder(services(), context());
    std::optional<HistoryChart> week;
    recorder.request_chart(HistoryRange::Week, [&](HistoryChart chart) { week = std::move(chart); });
    recorder.tick();
    dispatcher.run_pending();

    ASSERT_TRUE(week);
    ASSERT_EQ(week->points.size(), 1u);
    EXPECT_DOUBLE_EQ(week->points[0].cpu_percent, 17.0);
    EXPECT_EQ(week->points[0].player_count, 4);
    EXPECT_THAT(week->points[0].player_names, ::testing::ElementsAre("Busy"));
    ASSERT_EQ(week->events.size(), 1u);
    EXPECT_EQ(week->events[0].kind, HistoryEventKind::ServerRestarted);
    // The same data in a day's range is empty: it is two days old.
    EXPECT_TRUE(recorder.chart(HistoryRange::Day).points.empty());
}

TEST_F(HistoryRecorderTest, TheThreadRecordsAndAnswersWithoutATickFromOutside) {
    Timings timings;
    timings.history_tick = 5ms;
    HistoryRecorder recorder(services(timings), context());
    recorder.start();
    bool answered = false;
    recorder.request_chart(HistoryRange::Month, [&](const HistoryChart&) { answered = true; });
    EXPECT_TRUE(test::run_until(dispatcher, [&] { return answered; }));
    EXPECT_TRUE(std::filesystem::exists(dir / HISTORY_FILE_NAME));
}

}  // namespace
}  // namespace vq
