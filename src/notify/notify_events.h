#pragma once
// What the owner can be told about: each notification event with its id (in notify_events and
// in the plain JSON body), the caption of its check box and whether it is chosen in a new file;
// which program events become which notification, and the short Chinese text each says.

#include <array>
#include <bitset>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/program_event.h"

namespace vq {

enum class NotifyEvent {
    ServerCrashed,  // and the automatic restart after it
    CrashLoop,
    ServerHung,
    BackupFailed,
    ServerUpdateFound,
    ServerUpdateInstalled,
    ServerUpdateFailed,
    ProgramUpdated,
    ServerStarted,
    ServerStopped,
    PlayerJoined,
    PlayerLeft,
};

struct NotifyEventSpec {
    NotifyEvent event;
    std::string_view id;
    std::string_view caption;  // the check box's text
    bool on_by_default;
};

// In the enum's order, which is also the check boxes' order.
inline constexpr std::array<NotifyEventSpec, 12> NOTIFY_EVENTS{{
    {NotifyEvent::ServerCrashed, "server_crashed", "服务器崩溃及自动重启", true},
    {NotifyEvent::CrashLoop, "crash_loop", "反复崩溃，已停止自动重启", true},
    {NotifyEvent::ServerHung, "server_hung", "服务器无响应", true},
    {NotifyEvent::BackupFailed, "backup_failed", "备份失败", true},
    {NotifyEvent::ServerUpdateFound, "server_update_found", "发现服务器新版本", true},
    {NotifyEvent::ServerUpdateInstalled, "server_update_installed", "服务器更新完成", true},
    {NotifyEvent::ServerUpdateFailed, "server_update_failed", "服务器更新失败", true},
    {NotifyEvent::ProgramUpdated, "program_updated", "管理程序已更新", true},
    {NotifyEvent::ServerStarted, "server_started", "服务器启动", false},
    {NotifyEvent::ServerStopped, "server_stopped", "服务器停止", false},
    {NotifyEvent::PlayerJoined, "player_joined", "玩家加入", false},
    {NotifyEvent::PlayerLeft, "player_left", "玩家离开", false},
}};

using NotifyEventSet = std::bitset<NOTIFY_EVENTS.size()>;

std::string_view notify_event_id(NotifyEvent event);
std::optional<NotifyEvent> notify_event_from_id(std::string_view id);

// The events notify_events chooses: its known ids (others are passed by, so that a file of a
// newer version still works); the default choice when the entry is missing or is no list.
NotifyEventSet chosen_notify_events(const nlohmann::ordered_json& config);

// The notification a program event makes, if any (backups made, restores and the program's own
// update found are not notified).
std::optional<NotifyEvent> notify_event_of(ProgramEventKind kind);

// A program event's short text, e.g. "💥 服务器异常退出"; the event's detail (a build, a player's
// name: outside input) is bounded and kept on one line.
std::string notify_event_text(ProgramEventKind kind, std::string_view detail);

// The text sent: "[{server}] {text} ({local time})".
std::string notification_text(std::string_view text, std::string_view server, Clock::time_point time);

// The server's name in notifications: the machine's name, "服务器" when it has none.
std::string notify_server_name();

}  // namespace vq
