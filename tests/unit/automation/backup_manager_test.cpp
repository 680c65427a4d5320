/*
 * Runs BackupManager on actual folders below the fixture's dir, with a clock and a dispatcher that
 * the tests move by hand. A backup takes the install path, the save-game path and the locations
 * from the settings, copies into a folder named after the clock's time, and reports through
 * messages, events and progress steps. Published events wait in the dispatcher until
 * run_pending(). The other tests cover which old backups are kept, when backup_pass() finds a
 * backup due, and how manual, concurrent and threaded backups behave.
 */
#include "automation/backup_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "automation_test_support.h"
#include "platform/file_times.h"
#include "support/progress_recorder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeClock;
using test::folder_names;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BackupManagerTest : public ::testing::Test, public test::AutomationFixture {
protected:
    // The members are initialized in the order they are declared, and config_dir is built from
    // install, so install has to stay above it.
    fs::path install = dir / "install";
    fs::path saves = dir / "saves";
    fs::path config_dir = install / "server" / "FactoryGame" / "Saved" / "Config";
    fs::path target = dir / "backups";
    BackupManager backups{services, config};

    // Prepares one configuration file, one save file and one enabled local location. The target
    // folder is deliberately not created: the backup makes it, and several tests take its absence
    // as proof that nothing was backed up.
    BackupManagerTest() {
        fs::create_directories(config_dir / "LinuxServer");
        test::write_bytes(config_dir / "LinuxServer" / "Game.ini",
                          "[/Script/Engine.GameSession]\nMaxPlayers=4\n");
        fs::create_directories(saves / "server");
        test::write_bytes(saves / "server" / "world.sav", "save-1");
        locations(Json::array({{{"type", "local"}, {"path", target.string()}, {"enabled", true}}}));
        edit([&](Json& s) {
            s["install_path"] = install.string();
            s["save_game_path"] = saves.string();
        });
    }

    // Replaces the whole list, so a test that calls this loses the location set up by the
    // constructor unless it names target again.
    void locations(Json list) {
        edit([&](Json& s) { s["backup_locations"] = std::move(list); });
    }
    // The stamp is the local date and time to the second: the fixture's starting time, 9 March
    // 2026 at 10:00:00, gives velquarry_backup_20260309_100000.
    fs::path backup_folder(const char* stamp) const {
        return target / (std::string("velquarry_backup_") + stamp);
    }
};

TEST_F(BackupManagerTest, EveryOutcomeIsPublishedWithTheTimeItHappened) {
    ProgramEvents events{dispatcher};
    std::vector<std::pair<ProgramEventKind, Clock::time_point>> seen;
    Subscription subscription =
        events.subscribe([&](const ProgramEvent& e) { seen.emplace_back(e.kind, e.time); });
    backups.publish_events_to(events);

    const auto made_at = FakeClock::local(2026, 3, 7, 18, 30, 0);
    clock.set(made_at);
    EXPECT_TRUE(backups.perform_backup());
    const auto failed_at = made_at + 1h;
    clock.set(failed_at);
    edit([&](Json& s) { s["install_path"] = ""; });
    EXPECT_FALSE(backups.perform_backup());
    EXPECT_FALSE(backups.restore_backup(dir / "no such backup"));
    clock.advance(1h);  // delivered later; the times are those of the outcomes

    // The clock now stands at 20:30 and nothing has been delivered. The events must still carry
    // 18:30 for the success and 19:30 for both failures, so the time is taken at the outcome and
    // not at delivery.
    EXPECT_THAT(seen, IsEmpty());
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre(std::pair(ProgramEventKind::BackupMade, made_at),
                                  std::pair(ProgramEventKind::BackupFailed, failed_at),
                                  std::pair(ProgramEventKind::BackupRestoreFailed, failed_at)));
}

TEST_F(BackupManagerTest, CopiesSaveGamesAndConfigWithTheirTimes) {
    // Two days back, so that a copy stamped with the present time could not pass for one that kept
    // the time of its source.
    const auto old_time = fs::last_write_time(saves / "server" / "world.sav") - 48h;
    fs::last_write_time(saves / "server" / "world.sav", old_time);
    clock.set(FakeClock::local(2026, 3, 7, 18, 30, 0));

    backups.perform_backup();

    const auto folder = backup_folder("20260307_183000");
    EXPECT_EQ(test::read_bytes(folder / "SaveGames" / "server" / "world.sav"), "save-1");
    EXPECT_EQ(fs::last_write_time(folder / "SaveGames" / "server" / "world.sav"), old_time);
    EXPECT_TRUE(fs::exists(folder / "Config" / "LinuxServer" / "Game.ini"));
    EXPECT_THAT(messages(), ElementsAre("📦 备份中: " + folder.string(), "✅ 备份完成"));
}

TEST_F(BackupManagerTest, TheProgressCountsFilesCopiedOfAllIntoEachLocationAndEndsWithTheBackup) {
    const auto elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    test::write_bytes(elsewhere / "other.sav", "save-2");
    fs::create_directory_symlink(elsewhere, saves / "second");  // followed: its file counts
    fs::create_directory_symlink(saves, elsewhere / "loop");    // copied as a link: nothing counts
    fs::create_symlink(dir / "gone", saves / "broken");         // the same
    const auto second = dir / "second backups";
    locations(Json::array({{{"type", "local"}, {"path", target.string()}, {"enabled", true}},
                           {{"type", "local"}, {"path", second.string()}, {"enabled", true}}}));
    test::ProgressRecorder progress;
    backups.show_progress_on(progress.board());

    EXPECT_TRUE(backups.perform_backup());

    // The three files are Game.ini, world.sav and other.sav, the last reached through the link.
    // After the opening 0/0 the count runs from 0 to 3 for the first location and starts again at
    // 0 for the second.
    EXPECT_THAT(progress.steps(),
                ElementsAre("backup 复制文件 0/0", "backup 复制文件 0/3", "backup 复制文件 1/3",
                            "backup 复制文件 2/3", "backup 复制文件 3/3", "backup 复制文件 0/3",
                            "backup 复制文件 1/3", "backup 复制文件 2/3", "backup 复制文件 3/3"));
    EXPECT_EQ(progress.seen().front().unit, ProgressUnit::Files);
    EXPECT_FALSE(progress.seen().back().running);

    // A failed backup clears the bar all the same.
    edit([&](Json& s) { s["backup_locations"] = "no list"; });
    // The location list is now a plain string, which makes the backup fail.
    EXPECT_FALSE(backups.perform_backup());
    EXPECT_FALSE(progress.board().current().running);
}

TEST_F(BackupManagerTest, RefusesWithoutInstallRootOrServerFolder) {
    edit([](Json& s) { s["install_path"] = ""; });
    backups.perform_backup();
    edit([&](Json& s) { s["install_path"] = (dir / "nowhere").string(); });
    backups.perform_backup();
    // The two refusals have different texts: an empty path counts as not set, while a path that
    // leads nowhere is reported as a missing server folder.
    EXPECT_THAT(messages(), ElementsAre("❌ 备份失败：未设置安装路径", "❌ 备份失败：服务器路径不存在"));
    // Both refusals come before any folder is made in the backup location.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(BackupManagerTest, OnlyEnabledLocalLocationsWithAPathReceiveBackups) {
    locations(Json::array({
        {{"type", "local"}, {"path", ""}, {"enabled", true}},
        {{"type", "network"}, {"path", (dir / "net").string()}, {"enabled", true}},
        {{"type", "local"}, {"path", (dir / "off").string()}, {"enabled", false}},
        {{"type", "ftp"}, {"enabled", true}},
        {{"type", "local"}, {"path", target.string()}, {"enabled", true}},
    }));
    backups.perform_backup();
    EXPECT_FALSE(fs::exists(dir / "net"));
    EXPECT_FALSE(fs::exists(dir / "off"));
    EXPECT_EQ(folder_names(target).size(), 1u);
    // The four unusable entries are passed over without turning the backup into a failure, because
    // the fifth one received it.
    EXPECT_EQ(messages().back(), "✅ 备份完成");
}

// A backup kept nowhere is no backup: a failure, said and published as one (the automatic server
// update then does not go on without it).
TEST_F(BackupManagerTest, ABackupWithNoLocationToGoToIsAFailure) {
    ProgramEvents events{dispatcher};
    std::vector<ProgramEventKind> seen;
    Subscription subscription = events.subscribe([&](const ProgramEvent& e) { seen.push_back(e.kind); });
    backups.publish_events_to(events);
    for (const Json& list :
         {Json::array({{{"type", "local"}, {"path", ""}, {"enabled", true}}}),
          Json::array({{{"type", "local"}, {"path", target.string()}, {"enabled", false}}}), Json::array()}) {
        locations(list);
        // Remembers how many messages there are, so that messages(first) gives only those of this
        // round and each list is judged by itself.
        const auto first = messages().size();
        EXPECT_FALSE(backups.perform_backup()) << list.dump();
        EXPECT_THAT(messages(first), ElementsAre(NO_BACKUP_LOCATION_TEXT)) << list.dump();
    }
    dispatcher.run_pending();
    EXPECT_THAT(seen, ElementsAre(ProgramEventKind::BackupFailed, ProgramEventKind::BackupFailed,
                                  ProgramEventKind::BackupFailed));
}

TEST_F(BackupManagerTest, AnEnabledLocationWithoutTypeEndsTheBackup) {
    locations(Json::array({
        {{"path", (dir / "first").string()}, {"enabled", true}},
        {{"type", "local"}, {"path", target.string()}, {"enabled", true}},
    }));
    backups.perform_backup();
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_THAT(messages()[0], ::testing::StartsWith("❌ 备份失败: "));
    // The second location is valid but gets nothing: the entry before it, enabled and without a
    // type, stops the whole backup instead of being skipped.
    EXPECT_FALSE(fs::exists(target));
}

// A missing source is no failure. The backup folder is made in any case and holds what could be
// copied, so with both sources gone it is there but empty.
TEST_F(BackupManagerTest, MissingSourcesLeaveWhatExists) {
    fs::remove_all(saves);
    backups.perform_backup();
    EXPECT_THAT(folder_names(backup_folder("20260309_100000")), ElementsAre("Config"));

    fs::remove_all(config_dir);
    // Folder names are exact to the second, so this step gives the next backup a folder of its
    // own.
    clock.advance(1s);
    backups.perform_backup();
    EXPECT_THAT(folder_names(backup_folder("20260309_100001")), IsEmpty());
}

TEST_F(BackupManagerTest, TwoBackupsInOneSecondShareTheFolderAndTheSecondReplaces) {
    backups.perform_backup();
    test::write_bytes(saves / "server" / "world.sav", "save-2");
    // The clock has not moved, so this backup gets the same folder name. It has to overwrite the
    // world.sav already there; skipping existing files would leave save-1.
    backups.perform_backup();
    EXPECT_THAT(folder_names(target), ElementsAre("velquarry_backup_20260309_100000"));
    EXPECT_EQ(test::read_bytes(backup_folder("20260309_100000") / "SaveGames" / "server" / "world.sav"),
              "save-2");
}

TEST_F(BackupManagerTest, ABackupLocationInsideTheSaveFolderIsNotCopiedIntoItself) {
    locations(Json::array({{{"type", "local"}, {"path", saves.string()}, {"enabled", true}}}));
    backups.perform_backup();
    const auto folder = saves / "velquarry_backup_20260309_100000";
    // The backup folder lies inside the folder being copied. If it were taken along, its own name
    // would show up here beside server.
    EXPECT_THAT(folder_names(folder / "SaveGames"), ElementsAre("server"));
    EXPECT_EQ(messages().back(), "✅ 备份完成");
}

// A save folder kept elsewhere and linked into the save-game folder is backed up with its data;
// a link back up the tree is kept as a link instead of being followed without end.
TEST_F(BackupManagerTest, LinkedFoldersAreCopiedWithTheirDataAndLoopsStopAtTheLink) {
    const auto elsewhere = dir / "elsewhere" / "second";
    fs::create_directories(elsewhere);
    test::write_bytes(elsewhere / "other.sav", "save-2");
    fs::create_directory_symlink(elsewhere, saves / "second");
    // Following this link would lead from saves to second, to loop, and back to saves, over and
    // over.
    fs::create_directory_symlink(saves, elsewhere / "loop");
    fs::create_symlink(dir / "gone", saves / "broken");
    clock.set(FakeClock::local(2026, 3, 7, 18, 30, 0));

    backups.perform_backup();

    const auto copied = backup_folder("20260307_183000") / "SaveGames";
    // The link to data outside the save folder becomes an actual folder, so the backup does not
    // depend on elsewhere. The two links below stay links: loop leads back into the tree being
    // copied, and broken has no target to copy.
    EXPECT_FALSE(fs::is_symlink(copied / "second"));
    EXPECT_EQ(test::read_bytes(copied / "second" / "other.sav"), "save-2");
    EXPECT_TRUE(fs::is_symlink(copied / "second" / "loop"));
    EXPECT_TRUE(fs::is_symlink(copied / "broken"));
    EXPECT_EQ(test::read_bytes(copied / "server" / "world.sav"), "save-1");
    EXPECT_EQ(messages().back(), "✅ 备份完成");
}

// File systems stamp new entries with a coarse clock (a few milliseconds): wait until a folder
// made now is born strictly after `last`.
void wait_past_birth_time(const fs::path& location, std::chrono::system_clock::time_point last) {
    const auto probe = location / "probe";
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::create_directory(probe);
        const auto born = platform::birth_time(probe);
        // Removed in every round so that the next one creates it anew with a fresh birth time, and
        // so that it does not remain among the backups.
        fs::remove(probe);
        if (born > last) {
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

// Backup folders made one after another, oldest first, with names that sort the other way, so
// that only their creation order can tell them apart.
std::vector<fs::path> make_earlier_backups(const fs::path& location, int count) {
    std::vector<fs::path> made;
    fs::create_directories(location);
    for (int i = 0; i < count; ++i) {
        // The oldest folder gets the largest date: i = 0 gives 20990109 and i = 4 gives 20990105.
        // The digit stays a single one for counts up to ten.
        made.push_back(location / ("velquarry_backup_2099010" + std::to_string(9 - i) + "_000000"));
        fs::create_directory(made.back());
        // Written before the modification time is set below, because adding an entry to a folder
        // changes the folder's own time.
        test::write_bytes(made.back() / "marker", "x");
        if (const auto born = platform::birth_time(made.back())) {
            // Modification times in the opposite order: only the birth times give the right one.
            fs::last_write_time(made.back(), fs::file_time_type::clock::now() - std::chrono::hours(i));
            // Without the wait two folders could share one birth time, and which of them is older
            // would be undecided. The wait after the last one also keeps the backup under test
            // strictly newer.
            wait_past_birth_time(location, *born);
        } else {
            // No birth times here: modification times stand in, so give them a clear order.
            fs::last_write_time(made.back(), fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
        }
    }
    return made;
}

TEST_F(BackupManagerTest, RetentionKeepsTheNewestByCreationTime) {
    struct Case {
        Json retain;
        size_t earlier_kept;  // of the five earlier ones, newest first
        bool new_one_kept;
    };
    // With the new backup there are six folders, counted from the newest. 3 keeps the new one and
    // two earlier ones; 0 removes even the one just made; -2 keeps all but the two oldest, 6 - 2 =
    // 4; -9 takes away more than there are and leaves none; 100 keeps all six.
    const Case cases[] = {{3, 2, true}, {0, 0, false}, {-2, 3, true}, {-9, 0, false}, {100, 5, true}};
    for (const auto& c : cases) {
        // Each case starts from an empty location, since the clock stands still and the new backup
        // has the same name every time.
        fs::remove_all(target);
        const auto earlier = make_earlier_backups(target, 5);
        test::write_bytes(target / "velquarry_backup_note.txt", "a file is never touched");
        fs::create_directory(target / "other_folder");
        edit([&](Json& s) { s["backup_retain"] = c.retain; });

        backups.perform_backup();

        SCOPED_TRACE(c.retain.dump());
        EXPECT_EQ(fs::exists(backup_folder("20260309_100000")), c.new_one_kept);
        for (size_t i = 0; i < earlier.size(); ++i) {
            // earlier runs from oldest to newest, so the kept ones are at its end: of five with
            // earlier_kept 2, those with index 3 and 4. With 0 no index qualifies.
            const bool among_newest = i >= earlier.size() - c.earlier_kept;
            EXPECT_EQ(fs::exists(earlier[i]), among_newest) << earlier[i];
        }
        // Retention removes only what is both a folder and named like a backup: this file has the
        // prefix but is no folder, and other_folder lacks the prefix.
        EXPECT_TRUE(fs::exists(target / "velquarry_backup_note.txt"));
        EXPECT_TRUE(fs::exists(target / "other_folder"));
    }
}

TEST_F(BackupManagerTest, BackupClockFollowsTheInterval) {
    const auto start = clock.now();
    backups.backup_pass();
    // The first pass makes no backup; it only sets the due time one interval ahead.
    EXPECT_EQ(backups.next_backup_time(), start + 30min);
    EXPECT_FALSE(fs::exists(target));

    clock.advance(29min);
    backups.backup_pass();
    EXPECT_FALSE(fs::exists(target));

    edit([](Json& s) { s["backup_interval"] = 5; });  // takes effect after the next backup
    clock.advance(1min);
    // The clock is now exactly at the due time, start + 30 min, and that is enough for a backup.
    backups.backup_pass();
    EXPECT_EQ(folder_names(target).size(), 1u);
    // The next due time already uses the new interval: the backup ran at 30 minutes, and 30 + 5 =
    // 35.
    EXPECT_EQ(backups.next_backup_time(), start + 35min);

    // Switched off: no backups, and the due time stays as it was.
    edit([](Json& s) { s["enable_auto_backup"] = false; });
    clock.advance(1h);
    backups.backup_pass();
    EXPECT_EQ(folder_names(target).size(), 1u);
    EXPECT_EQ(backups.next_backup_time(), start + 35min);

    // On again: the due time passed long ago, so the first pass backs up.
    edit([](Json& s) { s["enable_auto_backup"] = true; });
    // The clock stands at start + 90 min while the due time is still start + 35 min, so no new
    // interval has to pass first.
    backups.backup_pass();
    EXPECT_EQ(folder_names(target).size(), 2u);
}

TEST_F(BackupManagerTest, IntervalOfZeroBacksUpEveryPass) {
    edit([](Json& s) { s["backup_interval"] = 0; });
    for (int pass = 0; pass < 3; ++pass) {
        backups.backup_pass();
        // Ten seconds apart, the backups get different folder names and can be counted. Three
        // passes must give three folders, so with an interval of 0 even the first pass backs up
        // instead of only setting the due time.
        clock.advance(10s);
    }
    EXPECT_EQ(folder_names(target).size(), 3u);
}

TEST_F(BackupManagerTest, IntervalThatIsNoNumberFallsBackToThirtyMinutesWithOneLogLine) {
    edit([](Json& s) { s["backup_interval"] = "abc"; });
    const auto start = clock.now();
    backups.backup_pass();
    clock.advance(10s);
    backups.backup_pass();
    EXPECT_EQ(backups.next_backup_time(), start + 30min);
    // The second pass, ten seconds on and far from due, must not repeat the line.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_THAT(messages()[0], ::testing::HasSubstr("30 分钟"));
}

TEST_F(BackupManagerTest, ManualBackupRunsOnAWorkerWithTheButtonDisabled) {
    backups.manual_backup();
    // Already true when manual_backup() returns, which is what lets the second click below be
    // turned away.
    EXPECT_TRUE(backups.manual_backup_running());
    backups.manual_backup();  // a second click while it runs does nothing
    backups.wait_for_manual_backup();
    // Has to follow the wait: what the worker leaves with the dispatcher runs only here, on the
    // test's own thread.
    dispatcher.run_pending();

    EXPECT_FALSE(backups.manual_backup_running());
    using State = std::pair<ButtonKey, bool>;
    // One pair of states for two clicks. This is what shows that the second click was ignored: a
    // second backup at the same clock time would share the first one's folder, so the folder count
    // below could not tell.
    EXPECT_THAT(view.button_states,
                ElementsAre(State{ButtonKey::Backup, false}, State{ButtonKey::Backup, true}));
    EXPECT_THAT(messages(), Contains(">>> 手动备份"));
    EXPECT_EQ(messages().back(), "✅ 备份完成");
    EXPECT_EQ(folder_names(target).size(), 1u);
}

TEST_F(BackupManagerTest, ConcurrentBackupsInTheSameSecondTakeTurns) {
    // Many files make each copy take longer, so that the two backups are likely to overlap if they
    // do not take turns.
    for (int i = 0; i < 200; ++i) {
        test::write_bytes(saves / "server" / ("part" + std::to_string(i) + ".sav"), std::string(4096, 'x'));
    }
    std::thread other([&] { backups.perform_backup(); });
    backups.perform_backup();
    other.join();
    const auto lines = messages();
    // Both must succeed although they write to the same folder.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "✅ 备份完成"), 2);
    // The 200 parts and world.sav.
    EXPECT_EQ(folder_names(backup_folder("20260309_100000") / "SaveGames" / "server").size(), 201u);
}

TEST_F(BackupManagerTest, BackupThreadSetsTheClockAndStopsWithTheManager) {
    Timings fast;
    fast.backup_check_interval = 1ms;
    // A manager of its own, because the fixture's was built without the fast timings. It is
    // destroyed at the end of the test while its thread still runs, so its destructor has to stop
    // the thread.
    BackupManager threaded{with_timings(fast), config};
    threaded.start_backup_manager();
    EXPECT_TRUE(threaded.backup_thread_running());
    // The due time is empty until the thread's first pass sets it; this waits for at least five
    // seconds before giving up.
    for (int i = 0; i < 5000 && !threaded.next_backup_time(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    // An exact comparison works because the test never moves the clock.
    EXPECT_EQ(threaded.next_backup_time(), clock.now() + 30min);
}

}  // namespace
}  // namespace vq
