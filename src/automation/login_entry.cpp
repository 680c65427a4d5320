#include "automation/login_entry.h"

#include <stdexcept>

#include "core/json_values.h"
#include "platform/login_item.h"
#include "platform/paths.h"

namespace vq {

LoginEntry::LoginEntry(ConfigStore& config, ActivityLog& log, std::filesystem::path executable,
                       std::filesystem::path launch_path)
    : config_(config), log_(log), executable_(std::move(executable)), launch_path_(std::move(launch_path)) {}

std::string LoginEntry::login_command() const {
    const auto executable = executable_.empty() ? platform::executable_path() : executable_;
    const auto launch = launch_path_.empty() ? executable : launch_path_;
    std::string command;
    for (const auto& path : {executable, launch}) {
        const std::string text = platform::path_to_utf8(path);
        if (text.find('"') != std::string::npos) {
            throw std::invalid_argument("程序路径含有双引号: " + text);
        }
        command += (command.empty() ? "\"" : " \"") + text + "\"";
    }
    return command;
}

void LoginEntry::set_auto_start() noexcept {
    try {
        const bool enabled = config_.get<Setting::AutoStart>();
        if (enabled) {
            platform::write_login_item(LOGIN_ITEM_NAME, login_command());
        } else {
            platform::remove_login_item(LOGIN_ITEM_NAME);
        }
    } catch (const std::exception& e) {
        log_.log_message(std::string("开机自启设置失败: ") + e.what());
    } catch (...) {
        log_.log_message("开机自启设置失败: 未知错误");
    }
}

}  // namespace vq
