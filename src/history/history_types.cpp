#include "history/history_types.h"

#include <array>
#include <utility>

namespace vq {
namespace {

struct KindRecord {
    HistoryEventKind kind;
    std::string_view name;
    std::string_view text;
};

constexpr std::array<KindRecord, 9> KINDS{{
    {HistoryEventKind::ServerStarted, "server_started", "服务器启动"},
    {HistoryEventKind::ServerStopped, "server_stopped", "服务器停止"},
    {HistoryEventKind::ServerCrashed, "server_crashed", "服务器异常退出"},
    {HistoryEventKind::ServerRestarted, "server_restarted", "服务器重启"},
    {HistoryEventKind::BackupMade, "backup_made", "备份完成"},
    {HistoryEventKind::BackupFailed, "backup_failed", "备份失败"},
    {HistoryEventKind::ServerHung, "server_hung", "服务器无响应"},
    {HistoryEventKind::ServerUpdated, "server_updated", "服务器已更新"},
    {HistoryEventKind::ServerUpdateFailed, "server_update_failed", "服务器更新失败"},
}};

const KindRecord& record_of(HistoryEventKind kind) {
    for (const auto& record : KINDS) {
        if (record.kind == kind) {
            return record;
        }
    }
    return KINDS.front();
}

}  // namespace

std::string_view event_kind_name(HistoryEventKind kind) {
    return record_of(kind).name;
}

std::string_view event_kind_text(HistoryEventKind kind) {
    return record_of(kind).text;
}

std::optional<HistoryEventKind> event_kind_from_name(std::string_view name) {
    for (const auto& record : KINDS) {
        if (record.name == name) {
            return record.kind;
        }
    }
    return std::nullopt;
}

std::optional<HistoryRange> history_range_from_name(std::string_view name) {
    if (name == "24h") {
        return HistoryRange::Day;
    }
    if (name == "7d") {
        return HistoryRange::Week;
    }
    if (name == "30d") {
        return HistoryRange::Month;
    }
    return std::nullopt;
}

std::string_view history_range_name(HistoryRange range) {
    switch (range) {
        case HistoryRange::Day:
            return "24h";
        case HistoryRange::Week:
            return "7d";
        case HistoryRange::Month:
            return "30d";
    }
    return "24h";
}

std::int64_t history_range_seconds(HistoryRange range) {
    switch (range) {
        case HistoryRange::Day:
            return 24LL * 3600;
        case HistoryRange::Week:
            return 7LL * 24 * 3600;
        case HistoryRange::Month:
            return 30LL * 24 * 3600;
    }
    return 24LL * 3600;
}

std::int64_t history_bucket_seconds(HistoryRange range) {
    switch (range) {
        case HistoryRange::Day:
            return 60;
        case HistoryRange::Week:
            return 15 * 60;
        case HistoryRange::Month:
            return 3600;
    }
    return 60;
}

}  // namespace vq
