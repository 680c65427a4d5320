#pragma once
// What the history keeps: one sample a minute and the server's and backups' events, with
// times as whole seconds since the epoch (UTC), and the chart's ranges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

struct HistorySample {
    std::int64_t time = 0;
    bool server_running = false;
    int player_count = 0;
    std::vector<std::string> player_names;
    double cpu_percent = 0.0;
    double memory_percent = 0.0;
};

enum class HistoryEventKind {
    ServerStarted,
    ServerStopped,
    ServerCrashed,
    ServerRestarted,
    BackupMade,
    BackupFailed,
    ServerHung,
    ServerUpdated,
    ServerUpdateFailed,
};

struct HistoryEvent {
    std::int64_t time = 0;
    HistoryEventKind kind = HistoryEventKind::ServerStarted;
};

// The stored name of an event kind ("server_started", …) and back; nothing for a name no
// version of the program wrote.
std::string_view event_kind_name(HistoryEventKind kind);
std::optional<HistoryEventKind> event_kind_from_name(std::string_view name);
// The text shown for an event ("服务器启动", …).
std::string_view event_kind_text(HistoryEventKind kind);

enum class HistoryRange { Day, Week, Month };

// "24h", "7d", "30d".
std::optional<HistoryRange> history_range_from_name(std::string_view name);
std::string_view history_range_name(HistoryRange range);
// Length of a range in seconds, and the width of one chart point: every sample for a day,
// quarter hours for a week, hours for a month, so that no range draws more than 1440 points.
std::int64_t history_range_seconds(HistoryRange range);
std::int64_t history_bucket_seconds(HistoryRange range);

// Limits on what is stored and read back, whatever the server reports or a file holds.
inline constexpr std::size_t HISTORY_MAX_NAMES = 128;
inline constexpr std::size_t HISTORY_MAX_NAME_BYTES = 64;
inline constexpr std::int64_t HISTORY_SAMPLE_SECONDS = 60;
inline constexpr std::int64_t HISTORY_KEEP_SECONDS = 30LL * 24 * 3600;
inline constexpr std::int64_t HISTORY_PRUNE_SECONDS = 3600;

}  // namespace vq
