#include "core/view.h"

#include "platform/paths.h"

namespace vq {

std::string_view label_key_name(LabelKey key) {
    switch (key) {
        case LabelKey::Server:
            return "server";
        case LabelKey::Cpu:
            return "cpu";
        case LabelKey::Mem:
            return "mem";
        case LabelKey::Port:
            return "port";
        case LabelKey::Players:
            return "players";
        case LabelKey::Phase:
            return "phase";
        case LabelKey::Duration:
            return "duration";
        case LabelKey::Milestone:
            return "milestone";
        case LabelKey::TechTier:
            return "techtier";
        case LabelKey::PlayerList:
            return "player_list";
        case LabelKey::NextBackup:
            return "next_backup";
        case LabelKey::ScheduleStatus:
            return "schedule_status";
        case LabelKey::NextRestart:
            return "next_restart";
        case LabelKey::RestartCountdown:
            return "restart_countdown";
        case LabelKey::WebStatus:
            return "web_status";
        case LabelKey::ServerBuild:
            return "server_build";
        case LabelKey::ServerUpdate:
            return "server_update";
        case LabelKey::RemoteVersion:
            return "remote_ver";
    }
    return "?";
}

std::string_view button_key_name(ButtonKey key) {
    switch (key) {
        case ButtonKey::Install:
            return "install";
        case ButtonKey::Steamcmd:
            return "steamcmd";
        case ButtonKey::Backup:
            return "backup";
        case ButtonKey::CheckServerUpdate:
            return "check_server_update";
        case ButtonKey::CheckUpdate:
            return "check_update";
        case ButtonKey::RestoreBackup:
            return "restore_backup";
    }
    return "?";
}

void open_folder_or_tell(View& view, const std::filesystem::path& folder) {
    if (!view.open_folder(folder)) {
        view.show_message(MessageKind::Error, "错误", "无法打开文件夹: " + platform::path_to_utf8(folder));
    }
}

}  // namespace vq
