#pragma once
// Launch at login: the login entry "VelquarryServer" (Windows Run value, Linux autostart entry)
// is written or removed to match the saved `auto_start` setting, at start-up and after every
// settings save.

#include <filesystem>
#include <string>

#include "config/config_store.h"
#include "core/activity_log.h"

namespace vq {

inline constexpr const char* LOGIN_ITEM_NAME = "VelquarryServer";

class LoginEntry {
public:
    // `executable`: the running program (empty: asked of the system when needed).
    // `launch_path`: the path to start the program by (empty: the executable).
    LoginEntry(ConfigStore& config, ActivityLog& log, std::filesystem::path executable = {},
               std::filesystem::path launch_path = {});

    // Never throws: a failure becomes "开机自启设置失败: {e}" in the activity log.
    void set_auto_start() noexcept;

    // "\"{executable}\" \"{launch path}\"". Throws std::invalid_argument for a path holding a
    // double quote, which no quoting of the entry could keep whole.
    std::string login_command() const;

private:
    ConfigStore& config_;
    ActivityLog& log_;
    std::filesystem::path executable_;
    std::filesystem::path launch_path_;
};

}  // namespace vq
