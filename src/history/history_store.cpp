#include "history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/paths.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// A failure of the database with SQLite's primary result code.
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const { return code_; }
    // The file itself cannot be used: start anew rather than fail every minute.
    bool file_unusable() const {
        return code_ == SQLITE_CORRUPT || code_ == SQLITE_NOTADB || code_ == SQLITE_BUSY ||
               code_ == SQLITE_LOCKED;
    }

private:
    int code_;
};

[[noreturn]] void fail(sqlite3* db, int code) {
    const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw DatabaseError(code & 0xff, text != nullptr ? text : "unknown SQLite error");
}

// One prepared statement, finalized when it goes.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        const int code = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr);
        if (code != SQLITE_OK) {
            fail(db, code);
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, std::int64_t value) { check(sqlite3_bind_int64(statement_, index, value)); }
    void bind(int index, double value) { check(sqlite3_bind_double(statement_, index, value)); }
    void bind(int index, const std::string& value) {
        check(sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                                SQLITE_TRANSIENT));
    }
    // True while a row is there to read.
    bool step() {
        const int code = sqlite3_step(statement_);
        if (code == SQLITE_ROW) {
            return true;
        }
        if (code != SQLITE_DONE) {
            fail(db_, code);
        }
        return false;
    }
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    // A text column, cut to `limit` bytes: what a file holds is not trusted to be small.
    std::string text(int column, std::size_t limit) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
        return bytes == nullptr ? std::string() : std::string(bytes, std::min(size, limit));
    }

private:
    void check(int code) {
        if (code != SQLITE_OK) {
            fail(db_, code);
        }
    }
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        const std::string text = message != nullptr ? message : sqlite3_errstr(code);
        sqlite3_free(message);
        throw DatabaseError(code & 0xff, text);
    }
}

// Player names are stored one per line; a name never holds a line break.
std::string join_names(const std::vector<std::string>& names) {
    std::string joined;
    for (std::size_t i = 0; i < names.size() && i < HISTORY_MAX_NAMES; ++i) {
        std::string name = names[i].substr(0, HISTORY_MAX_NAME_BYTES);
        for (char& c : name) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        if (i > 0) {
            joined += '\n';
        }
        joined += name;
    }
    return joined;
}

std::vector<std::string> split_names(const std::string& joined) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < joined.size() && names.size() < HISTORY_MAX_NAMES) {
        const std::size_t end = std::min(joined.find('\n', start), joined.size());
        names.push_back(joined.substr(start, std::min(end - start, HISTORY_MAX_NAME_BYTES)));
        start = end + 1;
    }
    return names;
}

constexpr std::size_t NAMES_TEXT_LIMIT = HISTORY_MAX_NAMES * (HISTORY_MAX_NAME_BYTES + 1);

}  // namespace

HistoryStore::HistoryStore(fs::path file, LogLine log, std::chrono::milliseconds busy_timeout)
    : file_(std::move(file)), log_(std::move(log)), busy_timeout_(busy_timeout) {
    open_or_start_anew();
}

HistoryStore::~HistoryStore() {
    close();
}

void HistoryStore::close() {
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void HistoryStore::open_file() {
    const int code =
        sqlite3_open_v2(platform::path_to_utf8(file_).c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open still hands back a handle that has to be closed.
        const DatabaseError error(code & 0xff, db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code));
        close();
        throw error;
    }
    sqlite3_busy_timeout(db_, static_cast<int>(busy_timeout_.count()));
    // A page the disk damaged shows here, not months later in the middle of a prune.
    {
        Statement check(db_, "PRAGMA quick_check(1)");
        if (!check.step() || check.text(0, 64) != "ok") {
            throw DatabaseError(SQLITE_CORRUPT, "quick_check: " + (check.text(0, 200)));
        }
    }
    std::int64_t version = 0;
    {
        Statement read(db_, "PRAGMA user_version");
        if (read.step()) {
            version = read.integer(0);
        }
    }
    if (version > HISTORY_SCHEMA_VERSION || version < 0) {
        throw DatabaseError(SQLITE_NOTADB, "schema version " + std::to_string(version));
    }
    execute(db_, "PRAGMA journal_mode=WAL");
    execute(db_, "PRAGMA synchronous=NORMAL");
    if (version == 0) {
        execute(
            db_,
            "BEGIN;"
            "CREATE TABLE IF NOT EXISTS samples(time INTEGER PRIMARY KEY, running INTEGER NOT NULL,"
            " players INTEGER NOT NULL, player_names TEXT NOT NULL, cpu REAL NOT NULL, memory REAL NOT NULL);"
            "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
            " kind TEXT NOT NULL);"
            "CREATE INDEX IF NOT EXISTS events_by_time ON events(time);"
            "PRAGMA user_version=1;"
            "COMMIT;");
    }
}

void HistoryStore::open_or_start_anew() {
    try {
        open_file();
        return;
    } catch (const DatabaseError& e) {
        close();
        if (e.file_unusable()) {
            move_aside_and_start_anew(e.what());
            return;
        }
        log_("⚠️ 历史记录不可用: " + std::string(e.what()));
    } catch (const std::exception& e) {
        close();
        log_("⚠️ 历史记录不可用: " + std::string(e.what()));
    }
}

void HistoryStore::move_aside_and_start_anew(const std::string& reason) {
    close();
    std::error_code error;
    fs::path aside;
    for (int n = 1; n <= 100; ++n) {
        fs::path candidate = file_;
        candidate += ".damaged-" + std::to_string(n);
        if (!fs::exists(candidate, error)) {
            aside = std::move(candidate);
            break;
        }
    }
    bool moved = false;
    if (!aside.empty()) {
        fs::rename(file_, aside, error);
        moved = !error;
        for (const char* suffix : {"-wal", "-shm"}) {
            fs::path companion = file_;
            companion += suffix;
            if (fs::exists(companion, error)) {
                fs::path companion_aside = aside;
                companion_aside += suffix;
                fs::rename(companion, companion_aside, error);
                if (error) {
                    fs::remove(companion, error);
                }
            }
        }
    }
    if (!moved) {
        log_("⚠️ 历史数据库无法使用 (" + reason + ")，也无法移走，本次运行不记录历史");
        return;
    }
    try {
        open_file();
        log_("⚠️ 历史数据库无法使用 (" + reason + ")，已移至 " +
             platform::path_to_utf8(aside.filename()) + " 并重新开始");
    } catch (const std::exception& e) {
        close();
        log_("⚠️ 历史数据库无法使用 (" + reason + ")，重新开始也失败: " + e.what());
    }
}

void HistoryStore::in_transaction(const std::function<void()>& work) {
    execute(db_, "BEGIN");
    try {
        work();
        execute(db_, "COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void HistoryStore::guarded(Access access, const char* what, const std::function<void()>& operation) {
    if (db_ == nullptr) {
        return;
    }
    bool& failure_logged = access == Access::Read ? read_failure_logged_ : write_failure_logged_;
    try {
        operation();
        failure_logged = false;
    } catch (const DatabaseError& e) {
        if (e.file_unusable()) {
            move_aside_and_start_anew(e.what());
        } else if (!failure_logged) {
            failure_logged = true;
            log_(std::string("⚠️ 历史记录") + what + "失败: " + e.what());
        }
    } catch (const std::exception& e) {
        if (!failure_logged) {
            failure_logged = true;
            log_(std::string("⚠️ 历史记录") + what + "失败: " + e.what());
        }
    }
}

void HistoryStore::add_samples(const std::vector<HistorySample>& samples) {
    if (samples.empty()) {
        return;
    }
    guarded(Access::Write, "写入", [&] {
        in_transaction([&] {
            Statement insert(
                db_,
                "INSERT OR REPLACE INTO samples(time, running, players, player_names, cpu, memory)"
                " VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
            for (const auto& sample : samples) {
                insert.bind(1, sample.time);
                insert.bind(2, static_cast<std::int64_t>(sample.server_running ? 1 : 0));
                insert.bind(3, static_cast<std::int64_t>(sample.player_count));
                insert.bind(4, join_names(sample.player_names));
                insert.bind(5, sample.cpu_percent);
                insert.bind(6, sample.memory_percent);
                insert.step();
                insert.reset();
            }
        });
    });
}

void HistoryStore::add_events(const std::vector<HistoryEvent>& events) {
    if (events.empty()) {
        return;
    }
    guarded(Access::Write, "写入", [&] {
        in_transaction([&] {
            Statement insert(db_, "INSERT INTO events(time, kind) VALUES(?1, ?2)");
            for (const auto& event : events) {
                insert.bind(1, event.time);
                insert.bind(2, std::string(event_kind_name(event.kind)));
                insert.step();
                insert.reset();
            }
        });
    });
}

void HistoryStore::prune(std::int64_t oldest_kept) {
    guarded(Access::Write, "清理", [&] {
        for (const char* sql :
             {"DELETE FROM samples WHERE time < ?1", "DELETE FROM events WHERE time < ?1"}) {
            Statement remove(db_, sql);
            remove.bind(1, oldest_kept);
            remove.step();
        }
    });
}

std::vector<HistorySample> HistoryStore::samples_between(std::int64_t from, std::int64_t to,
                                                         bool with_names) {
    std::vector<HistorySample> samples;
    guarded(Access::Read, "读取", [&] {
        samples.clear();
        Statement select(db_, with_names
                                  ? "SELECT time, running, players, player_names, cpu, memory FROM samples"
                                    " WHERE time >= ?1 AND time < ?2 ORDER BY time LIMIT ?3"
                                  : "SELECT time, running, players, '', cpu, memory FROM samples"
                                    " WHERE time >= ?1 AND time < ?2 ORDER BY time LIMIT ?3");
        select.bind(1, from);
        select.bind(2, to);
        select.bind(3, static_cast<std::int64_t>(HISTORY_MAX_ROWS));
        while (select.step()) {
            HistorySample sample;
            sample.time = select.integer(0);
            sample.server_running = select.integer(1) != 0;
            sample.player_count = static_cast<int>(std::clamp<std::int64_t>(select.integer(2), 0, 1000000));
            if (with_names) {
                sample.player_names = split_names(select.text(3, NAMES_TEXT_LIMIT));
            }
            sample.cpu_percent = select.real(4);
            sample.memory_percent = select.real(5);
            samples.push_back(std::move(sample));
        }
    });
    return samples;
}

std::vector<HistoryEvent> HistoryStore::events_between(std::int64_t from, std::int64_t to) {
    std::vector<HistoryEvent> events;
    guarded(Access::Read, "读取", [&] {
        events.clear();
        Statement select(
            db_, "SELECT time, kind FROM events WHERE time >= ?1 AND time < ?2 ORDER BY time, id LIMIT ?3");
        select.bind(1, from);
        select.bind(2, to);
        select.bind(3, static_cast<std::int64_t>(HISTORY_MAX_ROWS));
        while (select.step()) {
            if (const auto kind = event_kind_from_name(select.text(1, 64))) {
                events.push_back({select.integer(0), *kind});
            }
        }
    });
    return events;
}

std::vector<std::vector<std::string>> HistoryStore::player_names_at(const std::vector<std::int64_t>& times) {
    std::vector<std::vector<std::string>> names(times.size());
    guarded(Access::Read, "读取", [&] {
        Statement select(db_, "SELECT player_names FROM samples WHERE time = ?1");
        for (std::size_t i = 0; i < times.size(); ++i) {
            select.bind(1, times[i]);
            if (select.step()) {
                names[i] = split_names(select.text(0, NAMES_TEXT_LIMIT));
            }
            select.reset();
        }
    });
    return names;
}

}  // namespace vq
