#pragma once
// The history database: samples and events in one SQLite file (WAL, schema version in
// user_version). Not thread-safe: one owner (the history recorder's thread) uses it at a time.
//
// History must never stop the program: every operation catches its own failures. A file that
// cannot be used — damaged, not a database, of a newer schema, or locked by another program past
// the busy time-out — is moved aside (with its -wal and -shm files) and a new one is started,
// with one log line. When even that fails the store stays closed and does nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "history/history_types.h"

struct sqlite3;

namespace vq {

inline constexpr int HISTORY_SCHEMA_VERSION = 1;
// Most rows one query hands back: 30 days of minute samples with room to spare.
inline constexpr int HISTORY_MAX_ROWS = 50000;

class HistoryStore {
public:
    using LogLine = std::function<void(const std::string&)>;

    HistoryStore(std::filesystem::path file, LogLine log,
                 std::chrono::milliseconds busy_timeout = std::chrono::milliseconds(2000));
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    bool is_open() const { return db_ != nullptr; }
    const std::filesystem::path& file() const { return file_; }

    // A sample with the same time replaces the earlier one.
    void add_sample(const HistorySample& sample) { add_samples({sample}); }
    // Many samples in one transaction.
    void add_samples(const std::vector<HistorySample>& samples);
    void add_events(const std::vector<HistoryEvent>& events);
    // Removes samples and events older than `oldest_kept`.
    void prune(std::int64_t oldest_kept);

    // Samples with from <= time < to, oldest first, at most HISTORY_MAX_ROWS; without their
    // player names when `with_names` is false (a month's rows read faster so; the chart asks for
    // the few names it shows afterwards).
    std::vector<HistorySample> samples_between(std::int64_t from, std::int64_t to, bool with_names = true);
    std::vector<HistoryEvent> events_between(std::int64_t from, std::int64_t to);
    // The names of the samples at these times, in the same order (none for a time without one).
    std::vector<std::vector<std::string>> player_names_at(const std::vector<std::int64_t>& times);

private:
    // Opens the file and makes sure of its schema; throws on failure.
    void open_file();
    void close();
    // Opens the file; when it cannot be used moves it aside and starts anew.
    void open_or_start_anew();
    void move_aside_and_start_anew(const std::string& reason);
    // Runs one operation; a failure that says the file is unusable moves it aside, any other
    // failure becomes one log line until an operation of the same kind succeeds again. Reads and
    // writes are counted apart: on a full disk or a read-only file every read still works, and a
    // read must not let the next minute's failed write be logged again.
    enum class Access { Read, Write };
    void guarded(Access access, const char* what, const std::function<void()>& operation);
    void in_transaction(const std::function<void()>& work);

    std::filesystem::path file_;
    LogLine log_;
    std::chrono::milliseconds busy_timeout_;
    sqlite3* db_ = nullptr;
    bool read_failure_logged_ = false;
    bool write_failure_logged_ = false;
};

}  // namespace vq
