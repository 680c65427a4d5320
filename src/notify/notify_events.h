#pragma once
// What the owner can be told about: the notification events (their ids, captions and default
// choice are the settings' NOTIFY_EVENT_ROWS), which program events become which notification,
// and the short Chinese text each says.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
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

// Each event's id, caption and default choice: its row in NOTIFY_EVENT_ROWS (config/settings.h),
// at the enum's place.
static_assert(NOTIFY_EVENT_ROWS.size() == static_cast<std::size_t>(NotifyEvent::PlayerLeft) + 1,
              "one row of NOTIFY_EVENT_ROWS per NotifyEvent, in the enum's order");

std::string_view notify_event_id(NotifyEvent event);
std::optional<NotifyEvent> notify_event_from_id(std::string_view id);
// Whether the settings choose the event.
inline bool is_chosen(const NotifyEventSet& events, NotifyEvent event) {
    return events.test(static_cast<std::size_t>(event));
}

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
