// Putting a backup back: the folder swap, the restore with its safety backup, the list of
// backups, and the backup view's flow (confirmation, a running server, the outcome).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "automation/backup_list.h"
#include "automation/backup_manager.h"
#include "automation/backup_records.h"
#include "automation/folder_swap.h"
#include "automation_test_support.h"
#include "support/progress_recorder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeClock;
using test::folder_names;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// An entry of a folder that no copy can read while this object lives: a named pipe on POSIX
// (permissions would not stop a test run as root), a file opened without sharing on Windows.
class UncopyableEntry {
public:
    explicit UncopyableEntry(const fs::path& path) {
#ifdef _WIN32
        test::write_bytes(path, "locked");
        // Share mode 0 refuses every other open of the file until the handle is closed, so a copy
        // made meanwhile can't read it.
        handle_ = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
        made_ = handle_ != INVALID_HANDLE_VALUE;
#else
        // mkfifo gives 0 on success. A failure is kept in made_ instead of thrown, and the tests
        // assert made() first: without the pipe the copy would succeed and the test would check
        // nothing.
        made_ = ::mkfifo(path.c_str(), 0600) == 0;
#endif
    }
    // On POSIX there is nothing to release, and the pipe stays behind as a folder entry. On
    // Windows the file can be read again from here on.
    ~UncopyableEntry() {
#ifdef _WIN32
        if (made_) {
            CloseHandle(handle_);
        }
#endif
    }
    // A copy would close the same Windows handle a second time.
    UncopyableEntry(const UncopyableEntry&) = delete;
    UncopyableEntry& operator=(const UncopyableEntry&) = delete;
    bool made() const {
        return made_;
    }

private:
    bool made_ = false;
#ifdef _WIN32
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#endif
};

// ---------------------------------------------------------------------------------------------
// The folder swap
// ---------------------------------------------------------------------------------------------

class FolderSwapTest : public ::testing::Test {
protected:
    // Declared before source and target, whose initialisers read it.
    test::TempDir dir;
    fs::path source = dir / "source";
    fs::path target = dir / "target";

    // The two folders share no file name, so a test can tell a replaced target (new.sav without
    // old.sav) from a merged one (both).
    FolderSwapTest() {
        fs::create_directories(source / "sub");
        test::write_bytes(source / "sub" / "new.sav", "new");
        fs::create_directories(target);
        test::write_bytes(target / "old.sav", "old");
    }
};

TEST_F(FolderSwapTest, TheCopyReplacesTheTargetOnlyAtTheSwap) {
    {
        // The constructor alone makes the whole staged copy. The target still has its old contents
        // until swap_in().
        FolderSwap swap(source, target);
        EXPECT_EQ(test::read_bytes(target / "old.sav"), "old");
        EXPECT_EQ(test::read_bytes(FolderSwap::staging_path(target) / "sub" / "new.sav"), "new");
        swap.swap_in();
        swap.finish();
    }
    // A bare "source", "target" listing shows that neither the staged copy nor the old contents
    // set aside outlive finish().
    EXPECT_THAT(folder_names(dir.path()), ElementsAre("source", "target"));
    EXPECT_THAT(folder_names(target), ElementsAre("sub"));
    EXPECT_EQ(test::read_bytes(target / "sub" / "new.sav"), "new");
}

// Covers both ways of not keeping a swap: dropping the object without swap_in(), and undo() after
// it. The second swap uses the same folders, so leftovers of the first would show up here as well.
TEST_F(FolderSwapTest, NotSwappedOrUndoneLeavesTheTargetAsItWas) {
    { FolderSwap never_swapped(source, target); }
    {
        FolderSwap undone(source, target);
        undone.swap_in();
        undone.undo();
    }
    EXPECT_THAT(folder_names(dir.path()), ElementsAre("source", "target"));
    EXPECT_THAT(folder_names(target), ElementsAre("old.sav"));
}

TEST_F(FolderSwapTest, AFailedCopyThrowsAndLeavesNoStagingBehind) {
    const UncopyableEntry uncopyable(source / "sub" / "pipe");
    ASSERT_TRUE(uncopyable.made());
    // The constructor throws, so the caller gets no object on which to call undo() or finish().
    // The staging folder must already be gone when the exception arrives.
    EXPECT_THROW(FolderSwap(source, target), fs::filesystem_error);
    EXPECT_THAT(folder_names(dir.path()), ElementsAre("source", "target"));
    EXPECT_EQ(test::read_bytes(target / "old.sav"), "old");
}

TEST_F(FolderSwapTest, SavesLeftAsideByAnInterruptedSwapComeBackFirst) {
    // A run that ended between the two renames: the old saves aside, no target, a staged copy.
    fs::rename(target, FolderSwap::aside_path(target));
    fs::create_directories(FolderSwap::staging_path(target));
    test::write_bytes(FolderSwap::staging_path(target) / "half.sav", "half");

    { FolderSwap swap(source, target); }

    // swap_in() was not called, so making and dropping the FolderSwap is enough to bring old.sav
    // back and to discard the half-made copy with half.sav.
    EXPECT_THAT(folder_names(dir.path()), ElementsAre("source", "target"));
    EXPECT_EQ(test::read_bytes(target / "old.sav"), "old");
}

TEST_F(FolderSwapTest, AMissingTargetIsCreated) {
    fs::remove_all(target);
    // Neither "a" nor "b" exists, so the parent folders have to be made too, and there are no old
    // contents to set aside.
    const fs::path deeper = dir / "a" / "b" / "SaveGames";
    FolderSwap swap(source, deeper);
    swap.swap_in();
    swap.finish();
    EXPECT_EQ(test::read_bytes(deeper / "sub" / "new.sav"), "new");
}

// A folder setting may end with a separator ("D:\Saves\"): the copy and the old contents still
// wait beside the folder, never inside it.
TEST_F(FolderSwapTest, ATrailingSeparatorStillPutsTheCopyBesideTheFolder) {
    // The same target written as "target/", "target/./" and plain "target". From the second round
    // on, the target already holds the "sub" of the round before and is replaced by an equal copy.
    for (const fs::path& written : {target / "", target / "." / "", target}) {
        SCOPED_TRACE(written.string());
        // A path that ends with a separator has an empty file name. Adding the suffix to the text
        // as written would give a name inside the target, which the swap itself moves.
        EXPECT_EQ(FolderSwap::staging_path(written), dir / "target.velquarry-restore");
        EXPECT_EQ(FolderSwap::aside_path(written), dir / "target.velquarry-old");
        {
            FolderSwap swap(source, written);
            swap.swap_in();
            swap.finish();
        }
        EXPECT_THAT(folder_names(dir.path()), ElementsAre("source", "target"));
        EXPECT_THAT(folder_names(target), ElementsAre("sub"));
    }
}

// ---------------------------------------------------------------------------------------------
// The restore
// ---------------------------------------------------------------------------------------------

class BackupRestoreTest : public ::testing::Test, public test::AutomationFixture {
protected:
    fs::path install = dir / "install";
    fs::path saves = dir / "saves";
    fs::path config_dir = install / "server" / "FactoryGame" / "Saved" / "Config";
    fs::path location = dir / "backups";
    // Built before the constructor body fills in the settings, and many tests edit them later, so
    // the fixture relies on the manager reading the configuration at the time of each call.
    BackupManager backups{services, config};

    // write_state() makes the saves folder anew but expects config_dir to be there, so that folder
    // is made first.
    BackupRestoreTest() {
        fs::create_directories(config_dir);
        write_state("v1");
        edit([&](Json& s) {
            s["install_path"] = install.string();
            s["save_game_path"] = saves.string();
            s["backup_locations"] =
                Json::array({{{"type", "local"}, {"path", location.string()}, {"enabled", true}}});
        });
    }

    // The saves and the server configuration, each marked with `version`.
    void write_state(const std::string& version) {
        // Removing everything first keeps the states apart: after "v2" there is no v1.sav.
        // world.sav exists in both states with different text, so a test can tell replaced files
        // from added and from stale ones.
        fs::remove_all(saves);
        fs::create_directories(saves / "server");
        test::write_bytes(saves / "server" / "world.sav", "world " + version);
        test::write_bytes(saves / "server" / (version + ".sav"), version);
        test::write_bytes(config_dir / "Game.ini", "MaxPlayers " + version);
    }

    // A backup of the current state, at the given local time of 2026-03-09.
    fs::path back_up_at(int hour, int minute) {
        // The fake clock gives the backup folder its name and stays at this time afterwards. A
        // test that wants its safety backup under another plain name has to move the clock on
        // before restoring.
        clock.set(FakeClock::local(2026, 3, 9, hour, minute, 0));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function
        // returns a path.
        EXPECT_TRUE(backups.perform_backup());
        char name[48];
        // The name is worked out here and not asked of the manager: (10, 0) gives
        // velquarry_backup_20260309_100000. It would be wrong for a second backup at the same
        // time, which gets a number at its end.
        std::snprintf(name, sizeof name, "velquarry_backup_20260309_%02d%02d00", hour, minute);
        return location / name;
    }
};

TEST_F(BackupRestoreTest, PutsSavesAndConfigBackAfterASafetyBackupOfTheCurrentOnes) {
    const fs::path v1 = back_up_at(10, 0);
    write_state("v2");
    // The count of log lines so far, so that messages(first) leaves out those of back_up_at().
    const size_t first = log.recent_logs().size();
    clock.set(FakeClock::local(2026, 3, 9, 12, 0, 0));

    EXPECT_TRUE(backups.restore_backup(v1));

    // v2.sav is gone, so the folder was replaced and not merged with the backup.
    EXPECT_THAT(folder_names(saves / "server"), ElementsAre("v1.sav", "world.sav"));
    EXPECT_EQ(test::read_bytes(saves / "server" / "world.sav"), "world v1");
    EXPECT_EQ(test::read_bytes(config_dir / "Game.ini"), "MaxPlayers v1");
    // The state before the restore is a normal backup of its own.
    const fs::path safety = location / "velquarry_backup_20260309_120000";
    EXPECT_EQ(test::read_bytes(safety / "SaveGames" / "server" / "world.sav"), "world v2");
    EXPECT_EQ(test::read_bytes(safety / "Config" / "Game.ini"), "MaxPlayers v2");
    // The backup is copied, not moved: it is still whole after the restore and could be used
    // again.
    EXPECT_EQ(test::read_bytes(v1 / "SaveGames" / "server" / "world.sav"), "world v1");
    // Nothing is left beside the restored folders.
    EXPECT_THAT(folder_names(dir.path()), Contains("saves"));
    EXPECT_FALSE(fs::exists(FolderSwap::aside_path(saves)));
    EXPECT_FALSE(fs::exists(FolderSwap::staging_path(config_dir)));
    // The order matters: the backup is copied to staging first, then the current state is saved,
    // and the swap comes last. A failed copy therefore costs no safety backup, and a failed safety
    // backup leaves the saves alone.
    EXPECT_THAT(messages(first),
                ElementsAre("📂 正在复制备份: " + v1.string(), "🛟 还原前先备份当前存档...",
                            "📦 备份中: " + safety.string(), "✅ 备份完成",
                            "✅ 已还原备份 velquarry_backup_20260309_100000: 存档和服务器配置"));
}

TEST_F(BackupRestoreTest, TheProgressCountsTheBackupsFilesThenShowsTheSafetyBackupAndTheSwap) {
    const fs::path v1 = back_up_at(10, 0);
    write_state("v2");
    clock.set(FakeClock::local(2026, 3, 9, 12, 0, 0));
    test::ProgressRecorder progress;
    backups.show_progress_on(progress.board());

    EXPECT_TRUE(backups.restore_backup(v1));

    // v1.sav, world.sav and Game.ini; the safety backup of the current state shows above it.
    EXPECT_THAT(progress.steps(),
                ElementsAre("restore 复制备份 0/0", "restore 复制备份 0/3", "restore 复制备份 1/3",
                            "restore 复制备份 2/3", "restore 复制备份 3/3", "backup 复制文件 0/0",
                            "backup 复制文件 0/3", "backup 复制文件 1/3", "backup 复制文件 2/3",
                            "backup 复制文件 3/3", "restore 复制备份 3/3", "restore 替换存档 3/3"));
    EXPECT_FALSE(progress.seen().back().running);

    // A restore that fails at once must leave the board idle too, or the view would show a run
    // that does not end.
    EXPECT_FALSE(backups.restore_backup(dir / "no such backup"));
    EXPECT_FALSE(progress.board().current().running);
}

TEST_F(BackupRestoreTest, ASaveFolderSettingEndingWithASeparatorIsRestoredAllTheSame) {
    const fs::path v1 = back_up_at(10, 0);
    write_state("v2");
    clock.set(FakeClock::local(2026, 3, 9, 12, 0, 0));
    edit([&](Json& s) { s["save_game_path"] = (saves / "").string(); });

    EXPECT_TRUE(backups.restore_backup(v1));

    EXPECT_THAT(folder_names(saves / "server"), ElementsAre("v1.sav", "world.sav"));
    // With the separator taken literally, the staged copy or the old contents would turn up here
    // as extra entries inside the saves.
    EXPECT_THAT(folder_names(saves), ElementsAre("server"));
    EXPECT_FALSE(fs::exists(FolderSwap::aside_path(saves)));
}

TEST_F(BackupRestoreTest, TheRetentionMayRemoveTheRestoredBackupWithoutHarm) {
    // With one backup kept, the safety backup pushes v1 out in the middle of its own restore. The
    // saves still come back as v1 because they were copied to staging before the safety backup was
    // made.
    edit([](Json& s) { s["backup_retain"] = 1; });
    const fs::path v1 = back_up_at(10, 0);
    write_state("v2");
    clock.set(FakeClock::local(2026, 3, 9, 12, 0, 0));

    EXPECT_TRUE(backups.restore_backup(v1));

    EXPECT_FALSE(fs::exists(v1));  // the safety backup is the one kept
    EXPECT_EQ(test::read_bytes(saves / "server" / "world.sav"), "world v1");
}

// The clock still stands where back_up_at() left it, so both backups want the name ending in
// 100000. The later one gets "_2", and the backup being restored is not overwritten.
TEST_F(BackupRestoreTest, TheSafetyBackupNeverReplacesABackupOfTheSameSecond) {
    const fs::path v1 = back_up_at(10, 0);
    write_state("v2");

    EXPECT_TRUE(backups.restore_backup(v1));  // within the second of the backup

    EXPECT_EQ(test::read_bytes(v1 / "SaveGames" / "server" / "world.sav"), "world v1");
    EXPECT_EQ(test::read_bytes(location / "velquarry_backup_20260309_100000_2" / "SaveGames" / "server" /
                               "world.sav"),
              "world v2");
    EXPECT_EQ(test::read_bytes(saves / "server" / "world.sav"), "world v1");
}

TEST_F(BackupRestoreTest, AFailureBeforeTheSwapLeavesTheCurrentSavesUntouched) {
    const fs::path v1 = back_up_at(10, 0);
    // Made by hand with a Config folder but no SaveGames, so it looks like a backup by name and
    // still has nothing to restore the saves from.
    const fs::path without_saves = location / "velquarry_backup_20260309_100100";
    fs::create_directories(without_saves / "Config");
    write_state("v2");

    struct Case {
        const char* what;
        // Changes the settings for its case and returns the backup to restore. It runs inside the
        // loop, so one case's settings are not in force during another.
        std::function<fs::path()> prepare;
        const char* last_line;
    };
    const Case cases[] = {
        {"no save folder set",
         [&] {
             edit([](Json& s) { s["save_game_path"] = ""; });
             return v1;
         },
         "❌ 还原失败：未设置存档目录"},
        {"no saves in the backup", [&] { return without_saves; }, "❌ 还原失败：备份中没有存档 (SaveGames)"},
        {"a backup location inside the saves",
         [&] {
             edit([&](Json& s) {
                 // Swapping the saves would carry this location away with them, along with the
                 // safety backup just written there.
                 s["backup_locations"].push_back(
                     {{"type", "local"}, {"path", (saves / "bak").string()}, {"enabled", true}});
             });
             return v1;
         },
         "❌ 还原失败：备份位置在存档或配置目录之内，无法替换该目录"},
        {"the safety backup fails",
         [&] {
             // The saves are still found here, but the install folder does not exist, which makes
             // the safety backup fail after the staged copies are made.
             edit([&](Json& s) { s["install_path"] = (dir / "nowhere").string(); });
             return v1;
         },
         "❌ 还原失败：无法备份当前存档，存档未改动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken before prepare() and put back at the end of the round, so that each case starts
        // from the fixture's settings.
        const Json before = config.snapshot();
        const fs::path backup = c.prepare();
        const size_t first = log.recent_logs().size();

        EXPECT_FALSE(backups.restore_backup(backup));

        EXPECT_EQ(messages(first).back(), c.last_line) << ::testing::PrintToString(messages(first));
        EXPECT_THAT(folder_names(saves / "server"), ElementsAre("v2.sav", "world.sav"));
        EXPECT_EQ(test::read_bytes(config_dir / "Game.ini"), "MaxPlayers v2");
        EXPECT_FALSE(fs::exists(FolderSwap::staging_path(saves)));
        EXPECT_FALSE(fs::exists(FolderSwap::staging_path(config_dir)));
        // No case adds a folder here, not even the one whose safety backup starts and fails.
        EXPECT_THAT(folder_names(location),
                    ElementsAre(v1.filename().string(), without_saves.filename().string()));
        edit([&](Json& s) { s = before; });
    }
}

TEST_F(BackupRestoreTest, AFailedCopyLeavesTheCurrentSavesAndMakesNoSafetyBackup) {
    const fs::path v1 = back_up_at(10, 0);
    // Put into the finished backup, after back_up_at(): an unreadable file in the saves would have
    // hit the backup itself instead of the restore.
    const UncopyableEntry uncopyable(v1 / "SaveGames" / "server" / "pipe");
    ASSERT_TRUE(uncopyable.made());
    write_state("v2");
    const size_t first = log.recent_logs().size();

    EXPECT_FALSE(backups.restore_backup(v1));

    // What follows the prefix is the system's own error text, which differs between platforms.
    EXPECT_THAT(messages(first).back(), HasSubstr("❌ 还原失败: "));
    EXPECT_THAT(folder_names(saves / "server"), ElementsAre("v2.sav", "world.sav"));
    EXPECT_FALSE(fs::exists(FolderSwap::staging_path(saves)));
    EXPECT_FALSE(fs::exists(FolderSwap::staging_path(config_dir)));
    EXPECT_THAT(folder_names(location), ElementsAre(v1.filename().string()));
}

// ---------------------------------------------------------------------------------------------
// The list of backups
// ---------------------------------------------------------------------------------------------

TEST_F(BackupRestoreTest, ListsEveryEnabledLocalLocationNewestFirstWithSizes) {
    const fs::path second = dir / "second";
    // Two locations count. The others are a disabled one, one of another type, one whose folder
    // will be gone, and the first location written with "/." at its end, which must not list its
    // backups twice.
    edit([&](Json& s) {
        s["backup_locations"] = Json::array({
            {{"type", "local"}, {"path", location.string()}, {"enabled", true}},
            {{"type", "local"}, {"path", second.string()}, {"enabled", true}},
            {{"type", "local"}, {"path", (dir / "off").string()}, {"enabled", false}},
            {{"type", "ftp"}, {"path", location.string()}, {"enabled", true}},
            {{"type", "local"}, {"path", (dir / "missing").string()}, {"enabled", true}},
            {{"type", "local"}, {"path", location.string() + "/."}, {"enabled", true}},
        });
    });
    const fs::path older = back_up_at(9, 0);
    // The fake clock sets the names but not the file system's times, so real time has to pass
    // between the two backups.
    std::this_thread::sleep_for(20ms);  // creation times a clear step apart on any file system
    const fs::path newer = back_up_at(11, 0);
    // Removed after the backups, since this location is enabled and they may have written to it.
    // The list has to pass over a folder that is not there.
    fs::remove_all(dir / "missing");  // an unplugged drive
    // By its name this would be the newest of all, so it would show if disabled locations were
    // read.
    fs::create_directories(dir / "off" / "velquarry_backup_20260309_120000");
    // Two near misses: a folder without the backup prefix, and an entry with the prefix that is a
    // file.
    fs::create_directories(location / "not_a_backup");
    test::write_bytes(location / "velquarry_backup_note.txt", "a file");

    const auto records = list_backups(config.snapshot());

    // Each backup went to both locations; within one backup the two copies are made a moment
    // apart, which a coarse clock may not tell, so only the backups' order is fixed.
    ASSERT_THAT(records, SizeIs(4));
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& record : records) {
        listed.emplace_back(record.folder.filename().string(), record.location);
        EXPECT_EQ(record.folder.parent_path().string(), record.location);
    }
    // The first two rows are the 11:00 backup, one from each location, and the last two the 9:00
    // one. The order within a pair is left open.
    EXPECT_THAT(std::vector(listed.begin(), listed.begin() + 2),
                ::testing::UnorderedElementsAre(std::pair(newer.filename().string(), location.string()),
                                                std::pair(newer.filename().string(), second.string())));
    EXPECT_THAT(std::vector(listed.begin() + 2, listed.end()),
                ::testing::UnorderedElementsAre(std::pair(older.filename().string(), location.string()),
                                                std::pair(older.filename().string(), second.string())));
    // world.sav ("world v1") + v1.sav ("v1") + Game.ini ("MaxPlayers v1")
    EXPECT_EQ(records[3].size_bytes, 8u + 2u + 13u);
    EXPECT_EQ(records[2].size_bytes, records[3].size_bytes);
    // The second argument caps the number of rows: four are found, one is returned.
    EXPECT_THAT(list_backups(config.snapshot(), 1), SizeIs(1));
}

TEST(BackupSizeText, UnitsOf1024WithOneDecimal) {
    // The cases sit at the edges: 1023 is still bytes, 1024 is the first KB, and 1536 / 1024 gives
    // 1.5. TB is the largest unit, so 5000 TB keeps its number instead of moving up a step.
    const std::pair<std::uintmax_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {24'536'678, "23.4 MB"},
        {5ull << 30, "5.0 GB"},
        {3ull << 40, "3.0 TB"},
        {5000ull << 40, "5000.0 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(size_text(bytes), text) << bytes;
    }
}

// ---------------------------------------------------------------------------------------------
// The backup view's flow
// ---------------------------------------------------------------------------------------------

Timings quick_timings() {
    Timings timings;
    // Without the wait after a stop, a test that stops the server does not spend real time on it.
    timings.stop_settle_wait = 0ms;
    return timings;
}

class BackupRecordsTest : public BackupRestoreTest {
protected:
    // Atomic because a restore goes on after restore_backup() returns and calls the actions while
    // the test's own thread reads these.
    std::atomic<bool> server_up{false};
    std::atomic<int> stops{0};
    // Declared after server_up and stops, which its actions use, so it is destroyed before them.
    BackupRecords history{
        with_timings(quick_timings()), config, backups,
        BackupRecordsActions{[this] { return server_up.load(); }, [this] { return lease(); }}};
    fs::path v1;

    // The owner's lease, as it behaves: a server that runs is stopped.
    MaintenanceHold lease() {
        // exchange() reads and clears the flag in one step, so one running server counts as one
        // stop. With no server up, the hold is handed out and stops stays as it was.
        if (server_up.exchange(false)) {
            ++stops;
        }
        return MaintenanceHold();
    }

    BackupRecordsTest() {
        v1 = back_up_at(10, 0);
        write_state("v2");
        // Two hours after v1, so the safety backup of a restore gets a name of its own.
        clock.set(FakeClock::local(2026, 3, 9, 12, 0, 0));
    }

    void show_list() {
        // The list arrives later, not within refresh_backup_list(). Counting first and waiting for
        // one more keeps an earlier list from being taken for the new one.
        const size_t shown = view.backup_lists.size();
        history.refresh_backup_list();
        wait_until([&] { return view.backup_lists.size() > shown; }, "the list of backups");
    }
    void wait_for_restore() {
        wait_until([&] { return !history.restore_running(); }, "the restore");
        // The outcome reaches the view through the dispatcher, so it may still be queued when the
        // restore has ended. Run it before looking at the messages.
        dispatcher.run_pending();
    }
    std::string world() const { return test::read_bytes(saves / "server" / "world.sav"); }
};

TEST_F(BackupRecordsTest, ShowsTheRowsAndOpensTheChosenFolder) {
    show_list();
    ASSERT_THAT(view.backup_lists.back(), SizeIs(1));
    const BackupListRow& row = view.backup_lists.back()[0];
    EXPECT_EQ(row.time.size(), std::string("2026-03-09 10:00:00").size());
    EXPECT_EQ(row.location, location.string());
    EXPECT_EQ(row.size, "23 B");

    // Row 0 exists. No selection and row 1, one past the end of a one-row list, both get the hint
    // and open nothing.
    history.open_backup_folder(0);
    history.open_backup_folder(std::nullopt);
    history.open_backup_folder(1);
    EXPECT_THAT(view.opened_folders, ElementsAre(v1));
    EXPECT_THAT(view.messages, ElementsAre("提示|请先选择一个备份", "提示|请先选择一个备份"));
}

TEST_F(BackupRecordsTest, RestoresAfterConfirmationAndShowsTheOutcome) {
    show_list();
    // One scripted answer, used by the first question. When none are left the view answers yes,
    // which is how the second press goes through.
    view.answers = {false};
    history.restore_backup(0);  // declined
    EXPECT_EQ(world(), "world v2");
    EXPECT_THAT(view.button_states, IsEmpty());

    history.restore_backup(0);
    EXPECT_TRUE(history.restore_running());
    wait_for_restore();

    EXPECT_EQ(world(), "world v1");
    EXPECT_EQ(stops, 0);
    EXPECT_THAT(view.warning_questions, ElementsAre("还原备份|确定用 " + view.backup_lists.front()[0].time +
                                                        " 的备份替换当前存档吗？\n替换前会先备份当前存档。",
                                                    ::testing::_));
    // One pair of changes, off at the start and on at the end. The declined press added none.
    EXPECT_THAT(view.button_states, ElementsAre(std::pair<ButtonKey, bool>(ButtonKey::RestoreBackup, false),
                                                std::pair<ButtonKey, bool>(ButtonKey::RestoreBackup, true)));
    EXPECT_EQ(view.messages.back(), "成功|存档已还原");
    EXPECT_THAT(messages(), Contains(">>> 还原备份: " + v1.string()));
    // The list follows: the safety backup is the newest row now.
    wait_until([&] { return view.backup_lists.back().size() == 2; }, "the list with the safety backup");
}

TEST_F(BackupRecordsTest, ARunningServerIsStoppedFirstOnlyWhenTheUserAgrees) {
    show_list();
    server_up = true;
    view.answers = {true, false};  // restore: yes; stop the server: no
    history.restore_backup(0);
    // A no to the second question ends the attempt before anything is stopped or copied, even
    // though the first answer was yes.
    EXPECT_FALSE(history.restore_running());
    EXPECT_EQ(view.messages.back(), "还原备份|服务器正在运行，还原前需先停止服务器。是否停止服务器并还原？");
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(world(), "world v2");

    history.restore_backup(0);  // yes to both
    wait_for_restore();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(world(), "world v1");
    EXPECT_EQ(view.messages.back(), "成功|存档已还原");
}

TEST_F(BackupRecordsTest, AServerThatStillRunsIsNeverRestoredUnder) {
    // Its server reports running even after the lease was taken, as if the stop had failed. Both
    // questions get the default yes, so the refusal has to come from the restore itself.
    BackupRecords stubborn{with_timings(quick_timings()), config, backups,
                           BackupRecordsActions{[] { return true; },
                                                [this] {
                                                    ++stops;
                                                    return MaintenanceHold();
                                                }}};
    const size_t shown = view.backup_lists.size();
    stubborn.refresh_backup_list();
    wait_until([&] { return view.backup_lists.size() > shown; }, "the list of backups");

    stubborn.restore_backup(0);
    wait_until([&] { return !stubborn.restore_running(); }, "the restore");
    dispatcher.run_pending();

    // The stop was tried once, and the server was looked at again afterwards instead of being
    // taken as stopped.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(world(), "world v2");
    EXPECT_THAT(messages(), Contains("❌ 还原失败：服务器正在运行"));
    EXPECT_EQ(view.messages.back(), "还原失败|存档未还原，详见活动日志");
}

// The questions do not block: the restore goes on from the answers. Meanwhile a second press
// asks nothing and a refreshed list does not change the backup chosen. Nothing is held while a
// question is open (a crash meanwhile is restarted as usual); the lease is taken once both are
// answered and lasts until the restore is done.
TEST_F(BackupRecordsTest, WhileAQuestionIsUpASecondPressDoesNothingAndTheChosenBackupStays) {
    int holds_taken = 0;
    int holds_released = 0;
    BackupRecords records{with_timings(quick_timings()), config, backups,
                          BackupRecordsActions{[this] { return server_up.load(); },
                                               [&] {
                                                   ++holds_taken;
                                                   lease();
                                                   // The callback runs when the hold ends, which lets
                                                   // the test count releases as well as leases.
                                                   return MaintenanceHold([&] { ++holds_released; });
                                               }}};
    const auto list = [&] {
        const size_t shown = view.backup_lists.size();
        records.refresh_backup_list();
        wait_until([&] { return view.backup_lists.size() > shown; }, "the list of backups");
    };
    list();
    // From here questions stay in open_questions until answer_open_question() is called, instead
    // of being answered on the spot.
    view.hold_questions = true;
    server_up = true;

    records.restore_backup(0);  // the only backup: v1
    records.restore_backup(0);
    EXPECT_EQ(view.open_questions.size(), 1u);
    EXPECT_TRUE(records.question_open());

    // Row 0 now means a backup of v2. If the restore looked the row up again after the answer, the
    // world would end as v2, so the "world v1" below shows that the folder was fixed at the first
    // press.
    back_up_at(11, 0);  // a newer backup (of v2) becomes row 0 of the list
    list();
    EXPECT_EQ(view.backup_lists.back().size(), 2u);

    view.answer_open_question(true);
    // The first yes brings up the question about the server and takes no lease yet, though the
    // server is running.
    EXPECT_EQ(holds_taken, 0);
    EXPECT_EQ(view.messages.back(), "还原备份|服务器正在运行，还原前需先停止服务器。是否停止服务器并还原？");
    records.restore_backup(0);  // pressed again while the second question is up
    EXPECT_EQ(view.open_questions.size(), 1u);
    EXPECT_EQ(holds_released, 0);

    view.answer_open_question(true);
    EXPECT_TRUE(records.restore_running());
    wait_until([&] { return !records.restore_running(); }, "the restore");
    dispatcher.run_pending();
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(world(), "world v1");
    EXPECT_EQ(view.messages.back(), "成功|存档已还原");
    // One lease for the whole restore, and it is given back by the time the outcome is shown.
    EXPECT_EQ(holds_taken, 1);
    EXPECT_EQ(holds_released, 1);
}

TEST_F(BackupRecordsTest, ANoToTheRunningServerHoldsNothingAndAsksAfreshNextTime) {
    int holds_taken = 0;
    BackupRecords records{with_timings(quick_timings()), config, backups,
                          BackupRecordsActions{[] { return true; },
                                               [&] {
                                                   ++holds_taken;
                                                   ++stops;
                                                   return MaintenanceHold();
                                               }}};
    const size_t shown = view.backup_lists.size();
    records.refresh_backup_list();
    wait_until([&] { return view.backup_lists.size() > shown; }, "the list of backups");
    view.hold_questions = true;

    records.restore_backup(0);
    // Yes to the restore, then no to stopping the server.
    view.answer_open_question(true);
    view.answer_open_question(false);
    EXPECT_EQ(holds_taken, 0);
    EXPECT_FALSE(records.question_open());
    records.restore_backup(0);
    // The new press starts again at the first question: the earlier yes is not remembered, and the
    // refused attempt does not block this one.
    EXPECT_EQ(view.open_questions.size(), 1u);
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(records.restore_running());
}

TEST_F(BackupRecordsTest, TheListFollowsBackupsMadeElsewhere) {
    ProgramEvents events{dispatcher};
    backups.publish_events_to(events);
    // Both links are in place before the backup below is made. After this the test asks for the
    // list once, so the second row can come only from the event.
    history.follow_backups(events);
    show_list();
    ASSERT_EQ(view.backup_lists.back().size(), 1u);

    // join() means the backup is complete here, but the new list still comes by way of the
    // dispatcher, so the test has to wait for it.
    std::thread([&] { back_up_at(11, 0); }).join();  // the backup thread's or a manual backup
    wait_until([&] { return view.backup_lists.back().size() == 2; }, "the list with the new backup");
}

// The server may have been started between the first look and the end of the copies (by
// something outside the program's hold): the look right before the swap still refuses.
TEST_F(BackupRecordsTest, TheServerIsLookedAtAgainRightBeforeTheSwap) {
    std::atomic<int> looks{0};
    // The first two looks find no server and the third finds one. The hold does nothing, so the
    // looks alone decide.
    BackupRecords late{with_timings(quick_timings()), config, backups,
                       BackupRecordsActions{[&] { return ++looks > 2; }, [] { return MaintenanceHold(); }}};
    const size_t shown = view.backup_lists.size();
    late.refresh_backup_list();
    wait_until([&] { return view.backup_lists.size() > shown; }, "the list of backups");

    late.restore_backup(0);  // first look: at the question; second: before the copies
    wait_until([&] { return !late.restore_running(); }, "the restore");
    dispatcher.run_pending();

    EXPECT_EQ(looks, 3);
    EXPECT_EQ(world(), "world v2");
    // The safety backup was under way before the third look, so the refusal comes after the copies
    // and with only the swap left to do. The current saves are still v2.
    EXPECT_THAT(messages(), Contains("🛟 还原前先备份当前存档..."));
    EXPECT_EQ(messages().back(), "❌ 还原失败：服务器正在运行");
    EXPECT_EQ(view.messages.back(), "还原失败|存档未还原，详见活动日志");
}

}  // namespace
}  // namespace vq
