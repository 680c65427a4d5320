#include "history/history_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <ostream>

#include "support/test_support.h"

namespace vq {
namespace {

using test::TempDir;

struct Logged {
    std::vector<std::string> lines;
    HistoryStore::LogLine sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// A second connection to the same file, as another program would hold it.
class RawDatabase {
public:
    explicit RawDatabase(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open(file.string().c_str(), &db_), SQLITE_OK);
    }
    ~RawDatabase() { sqlite3_close(db_); }
    int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr);
        std::string result;
        if (sqlite3_step(statement) == SQLITE_ROW) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
        return result;
    }

private:
    sqlite3* db_ = nullptr;
};

HistorySample sample_at(std::int64_t time, int players, std::vector<std::string> names = {}) {
    return HistorySample{time, true, players, std::move(names), 12.5, 40.0};
}

TEST(HistoryStoreTest, SamplesAndEventsComeBackInTheirRangeOldestFirst) {
    TempDir dir;
    Logged log;
    HistoryStore store(dir / "velquarry_history.db", log.sink());
    ASSERT_TRUE(store.is_open());
    store.add_sample(sample_at(200, 2, {"Ada", "Line\nbreak"}));
    store.add_sample(sample_at(100, 0));
    store.add_sample(sample_at(300, 1, {"Late"}));
    store.add_events({{150, HistoryEventKind::ServerStarted}, {250, HistoryEventKind::BackupFailed}});

    const auto samples = store.samples_between(100, 300);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].time, 100);
    EXPECT_EQ(samples[1].time, 200);
    EXPECT_THAT(samples[1].player_names, ::testing::ElementsAre("Ada", "Line break"));
    EXPECT_DOUBLE_EQ(samples[1].cpu_percent, 12.5);
    const auto events = store.events_between(0, 1000);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, HistoryEventKind::BackupFailed);
    EXPECT_TRUE(log.lines.empty());
}

TEST(HistoryStoreTest, TheFileIsAVersionedDatabaseInWriteAheadMode) {
    TempDir dir;
    Logged log;
    HistoryStore store(dir / "velquarry_history.db", log.sink());
    RawDatabase raw(dir / "velquarry_history.db");
    EXPECT_EQ(raw.text("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(HISTORY_SCHEMA_VERSION));
}

TEST(HistoryStoreTest, PruneRemovesOnlyWhatIsOlder) {
    TempDir dir;
    Logged log;
    HistoryStore store(dir / "h.db", log.sink());
    store.add_sample(sample_at(99, 1));
    store.add_sample(sample_at(100, 1));
    store.add_events({{99, HistoryEventKind::ServerStopped}, {100, HistoryEventKind::ServerCrashed}});
    store.prune(100);
    const auto samples = store.samples_between(0, 1000);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].time, 100);
    ASSERT_EQ(store.events_between(0, 1000).size(), 1u);
}

// Each way a file can be unusable: it is moved aside with one log line, a new file takes its
// place and works.
struct Spoiler {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;
};

void PrintTo(const Spoiler& spoiler, std::ostream* out) {
    *out << spoiler.name;
}

class HistoryStoreUnusableFile : public ::testing::TestWithParam<Spoiler> {};

TEST_P(HistoryStoreUnusableFile, IsMovedAsideAndStartedAnew) {
    TempDir dir;
    const auto file = dir / "velquarry_history.db";
    {
        Logged first;
        HistoryStore store(file, first.sink());
        for (int i = 0; i < 200; ++i) {
            store.add_sample(sample_at(i * 60, i % 4, {"Someone with a long name " + std::to_string(i)}));
        }
    }
    GetParam().spoil(file);

    Logged log;
    HistoryStore store(file, log.sink(), std::chrono::milliseconds(50));
    ASSERT_TRUE(store.is_open());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_THAT(log.lines[0], ::testing::HasSubstr("velquarry_history.db.damaged-1"));
    EXPECT_TRUE(std::filesystem::exists(dir / "velquarry_history.db.damaged-1"));
    EXPECT_TRUE(store.samples_between(0, 1'000'000).empty());
    store.add_sample(sample_at(5, 3));
    EXPECT_EQ(store.samples_between(0, 10).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HistoryStoreUnusableFile,
    ::testing::Values(
        Spoiler{"NotADatabase", [](const auto& file) { test::write_bytes(file, std::string(8192, 'x')); }},
        Spoiler{"DamagedPages",
                [](const auto& file) {
                    std::string bytes = test::read_bytes(file);
                    ASSERT_GT(bytes.size(), 8192u);
                    // The header stays; the pages of the table are overwritten.
                    for (std::size_t i = 4096; i < bytes.size(); ++i) {
                        bytes[i] = static_cast<char>(i * 7);
                    }
                    test::write_bytes(file, bytes);
                }},
        Spoiler{"NewerSchema", [](const auto& file) { RawDatabase(file).exec("PRAGMA user_version=99"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryStoreTest, AFileLockedByAnotherProgramIsMovedAside) {
    TempDir dir;
    const auto file = dir / "velquarry_history.db";
    {
        HistoryStore(file, [](const std::string&) {});
    }
    RawDatabase other(file);
    ASSERT_EQ(other.exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE"), SQLITE_OK);

    Logged log;
    HistoryStore store(file, log.sink(), std::chrono::milliseconds(50));
    EXPECT_TRUE(store.is_open());
    EXPECT_EQ(log.lines.size(), 1u);
    store.add_sample(sample_at(5, 3));
    EXPECT_EQ(store.samples_between(0, 10).size(), 1u);
}

// Writes that keep failing (a full disk, a read-only file: here a trigger refuses every insert)
// are logged once while reads in between still work, and once more only after a write worked.
TEST(HistoryStoreTest, AWriteFailureIsLoggedOnceUntilAWriteSucceedsAgain) {
    TempDir dir;
    const auto file = dir / "velquarry_history.db";
    Logged log;
    HistoryStore store(file, log.sink());
    store.add_sample(sample_at(1, 1));
    RawDatabase other(file);
    const std::string refuse =
        "CREATE TRIGGER refuse BEFORE INSERT ON samples BEGIN SELECT RAISE(ABORT, 'database or disk is "
        "full'); END";
    ASSERT_EQ(other.exec(refuse), SQLITE_OK);

    for (std::int64_t minute = 2; minute <= 4; ++minute) {
        store.add_sample(sample_at(minute * 60, 2));
        EXPECT_EQ(store.samples_between(0, 1000).size(), 1u);  // a read that works
    }
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_THAT(log.lines[0], ::testing::HasSubstr("写入失败"));

    ASSERT_EQ(other.exec("DROP TRIGGER refuse"), SQLITE_OK);
    store.add_sample(sample_at(300, 3));
    ASSERT_EQ(other.exec(refuse), SQLITE_OK);
    store.add_sample(sample_at(360, 3));
    store.add_sample(sample_at(420, 3));
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(HistoryStoreTest, AFolderThatCannotHoldTheFileLeavesTheStoreClosedWithOneLine) {
    TempDir dir;
    Logged log;
    HistoryStore store(dir / "missing" / "folder" / "h.db", log.sink());
    EXPECT_FALSE(store.is_open());
    EXPECT_EQ(log.lines.size(), 1u);
    store.add_sample(sample_at(5, 3));  // does nothing, throws nothing
    EXPECT_TRUE(store.samples_between(0, 10).empty());
}

}  // namespace
}  // namespace vq
