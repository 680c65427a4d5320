#include "desktop/web_host.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "config/white_space.h"
#include "net/password_hash.h"
#include "platform/paths.h"
#include "platform/port_probe.h"
#include "platform/shared_library.h"

namespace vq {
namespace {

std::string trim(const std::string& text) {
    return std::string(trim_white_space(text));
}

}  // namespace

int parse_web_port(const std::string& text) {
    std::string digits = trim(text);
    if (!digits.empty() && digits.front() == '+') {
        digits.erase(0, 1);
    }
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return DEFAULT_WEB_PORT;
    }
    return port;
}

WebHost::WebHost(Context context) : context_(std::move(context)) {}

WebHost::~WebHost() = default;

void WebHost::_toggle_web_server(bool enabled, const std::string& port_text) {
    const int port = parse_web_port(port_text);
    context_.config.modify([&](Json& config) {
        config["web_enabled"] = enabled;
        config["web_port"] = port;
    });
    context_.config.save_config();
    if (enabled) {
        start_web_server();
    } else {
        stop_web_server();
    }
}

void WebHost::_save_web_password(const std::string& password_text) {
    const std::string password = trim(password_text);
    try {
        const std::string stored = password.empty() ? std::string() : net::hash_password(password);
        context_.config.modify([&](Json& config) { config["web_password"] = stored; });
    } catch (const std::exception& e) {
        context_.log.log_message(std::string("⚠️ Web 登录密码保存失败: ") + e.what());
        return;
    }
    context_.config.save_config();
    context_.log.log_message(password.empty() ? "🔓 Web 登录密码已清除（无需登录）" : "🔐 Web 登录密码已设置");
}

void WebHost::start_web_server() {
    if (web_server_running_) {
        return;
    }
    const int port = context_.config.read([](const Json& config) {
        const auto it = config.find("web_port");
        return it != config.end() && it->is_number_integer() ? it->get<int>() : DEFAULT_WEB_PORT;
    });
    if (platform::local_port_accepts(port, std::chrono::seconds(1))) {
        context_.log.log_message("⚠️ Web 端口 " + std::to_string(port) +
                                 " 已被占用，请更换端口或关闭占用程序");
        return;
    }
    const auto module_file = context_.resource_dir / platform::shared_library_file_name("web_server");
    std::error_code missing;
    if (!std::filesystem::exists(module_file, missing)) {
        context_.log.log_message("⚠️ web_server 不存在，无法启动 Web 端");
        return;
    }
    try {
        std::shared_ptr<platform::SharedLibrary> module = platform::SharedLibrary::load(module_file);
        auto run = reinterpret_cast<VqRunWebServer>(module->symbol("run_web_server"));
        if (run == nullptr) {
            throw std::runtime_error("web_server 缺少 run_web_server");
        }
        if (auto* web_port = static_cast<int*>(module->symbol("WEB_PORT"))) {
            *web_port = port;
        }
        web_server_mod_ = module;
        const std::string config_file = platform::path_to_utf8(context_.config.config_file());
        const VqWebController* controller = context_.controller;
        // The thread keeps the module loaded while it runs and is never waited for.
        std::thread([module, run, port, config_file, controller] {
            try {
                run(port, config_file.c_str(), controller);
            } catch (...) {
                // The module's own failures are its business; the program carries on.
            }
        }).detach();
        web_server_running_ = true;
        context_.log.log_message("🌐 Web 控制端已启动: http://localhost:" + std::to_string(port));
        set_status_label("运行中", context_.theme.color("success"));
    } catch (const std::exception& e) {
        context_.log.log_message(std::string("⚠️ Web 端启动失败: ") + e.what());
        std::fprintf(stderr, "web control end failed to start: %s\n", e.what());
        web_server_running_ = false;
    }
}

void WebHost::stop_web_server() {
    web_server_running_ = false;
    if (web_server_mod_) {
        if (auto shutdown =
                reinterpret_cast<VqShutdownWebServer>(web_server_mod_->symbol("shutdown_web_server"))) {
            try {
                shutdown();
            } catch (...) {
                // Stopping goes on regardless.
            }
        }
    }
    web_server_mod_.reset();
    context_.log.log_message("🌐 Web 控制端已停止");
    set_status_label("已停止", "#BEBEBE");
}

void WebHost::set_status_label(const std::string& text, const std::string& color) {
    context_.view.update_labels({{"web_status", text, color}});
}

}  // namespace vq
