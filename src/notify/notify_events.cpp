#include "notify/notify_events.h"

#include "config/settings.h"
#include "notify/short_text.h"
#include "platform/machine_name.h"

namespace vq {
namespace {

// A detail from outside (a player's name, an error) takes at most this much of a message.
constexpr std::size_t MAX_DETAIL_BYTES = 200;

std::string with_detail(std::string_view text, std::string_view separator, std::string_view detail) {
    const std::string shown = one_line(detail, MAX_DETAIL_BYTES);
    return shown.empty() ? std::string(text) : std::string(text) + std::string(separator) + shown;
}

}  // namespace

std::string_view notify_event_id(NotifyEvent event) {
    return NOTIFY_EVENT_ROWS[static_cast<std::size_t>(event)].id;
}

std::optional<NotifyEvent> notify_event_from_id(std::string_view id) {
    const auto index = notify_event_index(id);
    return index ? std::optional(static_cast<NotifyEvent>(*index)) : std::nullopt;
}

std::optional<NotifyEvent> notify_event_of(ProgramEventKind kind) {
    switch (kind) {
        case ProgramEventKind::ServerStarted:
            return NotifyEvent::ServerStarted;
        case ProgramEventKind::ServerStopped:
            return NotifyEvent::ServerStopped;
        case ProgramEventKind::ServerCrashed:
        case ProgramEventKind::ServerRestartedAfterCrash:
            return NotifyEvent::ServerCrashed;
        case ProgramEventKind::CrashLoop:
            return NotifyEvent::CrashLoop;
        case ProgramEventKind::ServerHung:
            return NotifyEvent::ServerHung;
        case ProgramEventKind::BackupFailed:
            return NotifyEvent::BackupFailed;
        case ProgramEventKind::ServerUpdateFound:
            return NotifyEvent::ServerUpdateFound;
        case ProgramEventKind::ServerUpdateInstalled:
            return NotifyEvent::ServerUpdateInstalled;
        case ProgramEventKind::ServerUpdateFailed:
            return NotifyEvent::ServerUpdateFailed;
        case ProgramEventKind::ProgramUpdated:
            return NotifyEvent::ProgramUpdated;
        case ProgramEventKind::PlayerJoined:
            return NotifyEvent::PlayerJoined;
        case ProgramEventKind::PlayerLeft:
            return NotifyEvent::PlayerLeft;
        case ProgramEventKind::ServerRestarted:  // asked for by someone, who knows of it
        case ProgramEventKind::BackupMade:
        case ProgramEventKind::BackupRestored:
        case ProgramEventKind::BackupRestoreFailed:
        case ProgramEventKind::UpdateFound:
            break;
    }
    return std::nullopt;
}

std::string notify_event_text(ProgramEventKind kind, std::string_view detail) {
    switch (kind) {
        case ProgramEventKind::ServerCrashed:
            return with_detail("💥 服务器异常退出", ": ", detail);
        case ProgramEventKind::ServerRestartedAfterCrash:
            return "🔄 服务器异常退出后已自动重启";
        case ProgramEventKind::CrashLoop:
            return "🛑 服务器反复异常退出，已停止自动重启，请检查服务器日志";
        case ProgramEventKind::ServerHung: {
            const std::string minutes = one_line(detail, 8);
            return minutes.empty() ? "⚠️ 服务器无响应，正在重启"
                                   : "⚠️ 服务器 " + minutes + " 分钟无响应，正在重启";
        }
        case ProgramEventKind::BackupFailed:
            return with_detail("❌ 备份失败", ": ", detail);
        case ProgramEventKind::ServerUpdateFound:
            return with_detail("📦 发现服务器新版本", " ", detail);
        case ProgramEventKind::ServerUpdateInstalled:
            return with_detail("✅ 服务器已更新", "，当前版本 ", detail);
        case ProgramEventKind::ServerUpdateFailed:
            return with_detail("❌ 服务器更新失败", ": ", detail);
        case ProgramEventKind::ProgramUpdated:
            return with_detail("⬆️ 管理程序已更新", "到 ", detail);
        case ProgramEventKind::ServerStarted:
            return "▶️ 服务器已启动";
        case ProgramEventKind::ServerStopped:
            return "⏹️ 服务器已停止";
        case ProgramEventKind::PlayerJoined:
            return with_detail("👋 玩家加入", ": ", detail);
        case ProgramEventKind::PlayerLeft:
            return with_detail("🚪 玩家离开", ": ", detail);
        case ProgramEventKind::ServerRestarted:
            return "🔄 服务器正在重启";
        case ProgramEventKind::BackupMade:
            return "💾 备份完成";
        case ProgramEventKind::BackupRestored:
            return "♻️ 存档已还原";
        case ProgramEventKind::BackupRestoreFailed:
            return with_detail("❌ 还原失败", ": ", detail);
        case ProgramEventKind::UpdateFound:
            return with_detail("📦 发现管理程序新版本", " ", detail);
    }
    return {};
}

std::string notification_text(std::string_view text, std::string_view server, Clock::time_point time) {
    return "[" + std::string(server) + "] " + std::string(text) + " (" +
           format_local(time, "%Y-%m-%d %H:%M:%S") + ")";
}

std::string notify_server_name() {
    const std::string name = one_line(platform::machine_name(), 64);
    return name.empty() ? std::string("服务器") : name;
}

}  // namespace vq
