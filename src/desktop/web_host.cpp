#include "desktop/web_host.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "core/white_space.h"
#include "net/api_key.h"
#include "net/password_hash.h"
#include "platform/paths.h"
#include "platform/port_probe.h"
#include "platform/shared_library.h"

namespace vq {
int parse_web_port(const std::string& text) {
    std::string digits(trim_white_space(text));
    if (!digits.empty() && digits.front() == '+') {
        digits.erase(0, 1);
    }
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // A port outside 1–65535 would be cut to 16 bits by the listener and serve somewhere else.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        !within_range<Setting::WebPort>(port)) {
        return DEFAULT_WEB_PORT;
    }
    return port;
}

WebHost::WebHost(const Services& services, Context context)
    : services_(services), context_(std::move(context)), alive_(std::make_shared<WebHost*>(this)) {}

WebHost::~WebHost() {
    *alive_ = nullptr;
}

void WebHost::_toggle_web_server(bool enabled, const std::string& port_text) {
    const int port = parse_web_port(port_text);
    context_.config.modify([&](Json& config) {
        stored_entry(config, Setting::WebEnabled) = enabled;
        stored_entry(config, Setting::WebPort) = port;
    });
    context_.config.save_config();
    if (enabled) {
        start_web_server();
    } else {
        stop_web_server();
    }
}

namespace {

// Characters, not bytes: "密码" is two.
std::size_t characters_in(std::string_view utf8) {
    return static_cast<std::size_t>(std::count_if(
        utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void WebHost::_save_web_password(const std::string& password_text) {
    const std::string password(trim_white_space(password_text));
    // With a password the page listens on every interface, where a short one is soon guessed.
    if (!password.empty() && characters_in(password) < MIN_WEB_PASSWORD_LENGTH) {
        services_.view.show_message(MessageKind::Warning, "保存密码",
                                    "密码至少需要 " + std::to_string(MIN_WEB_PASSWORD_LENGTH) +
                                        " 个字符：设置密码后，局域网内的其他设备也能访问 Web 控制端。");
        services_.log.log_message("⚠️ Web 登录密码未保存：至少需要 " +
                                  std::to_string(MIN_WEB_PASSWORD_LENGTH) + " 个字符");
        return;
    }
    const std::string old_stored = context_.config.get<Setting::WebPassword>();
    const bool had_password = !old_stored.empty();
    const auto put = [this](const std::string& stored) {
        context_.config.modify([&](Json& config) { stored_entry(config, Setting::WebPassword) = stored; });
    };
    try {
        put(password.empty() ? std::string() : net::hash_password(password));
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("⚠️ Web 登录密码保存失败: ") + e.what());
        return;
    }
    // The web control end reads the file: a password that did not reach it is not set.
    if (const auto error = context_.config.save_config()) {
        put(old_stored);
        services_.log.log_message("⚠️ Web 登录密码保存失败: " + *error);
        return;
    }
    services_.log.log_message(password.empty() ? "🔓 Web 登录密码已清除（无需登录）" : "🔐 Web 登录密码已设置");
    // The interfaces listened on follow the password (every interface with one, this machine
    // only without): a running web control end starts again on the right ones.
    if (web_server_running_ && had_password == password.empty()) {
        services_.log.log_message(password.empty() ? "🌐 Web 控制端将重新启动，仅允许本机访问"
                                                   : "🌐 Web 控制端将重新启动，允许局域网内的设备登录访问");
        const unsigned long long run = run_number_;
        stop_web_server();
        restart_after_run_ = run;
    }
}

WebHost::ApiKeyState WebHost::web_api_key() const {
    return {!context_.config.get<Setting::WebApiKey>().empty(),
            context_.config.get<Setting::WebApiKeyAccess>() == "control"};
}

bool WebHost::save_api_key(const std::string& stored_hash, bool controls, const std::string& failure) {
    const std::string old_hash = context_.config.get<Setting::WebApiKey>();
    const std::string old_access = context_.config.get<Setting::WebApiKeyAccess>();
    const auto put = [this](const std::string& hash, const std::string& access) {
        context_.config.modify([&](Json& config) {
            stored_entry(config, Setting::WebApiKey) = hash;
            stored_entry(config, Setting::WebApiKeyAccess) = access;
        });
    };
    put(stored_hash, controls ? "control" : "read");
    if (const auto error = context_.config.save_config()) {
        put(old_hash, old_access);
        services_.log.log_message(failure + *error);
        return false;
    }
    return true;
}

std::optional<std::string> WebHost::_create_web_api_key(bool controls) {
    try {
        net::NewApiKey made = net::make_api_key();
        if (!save_api_key(made.stored_hash, controls, "⚠️ Web API 密钥创建失败: ")) {
            return std::nullopt;
        }
        services_.log.log_message(controls ? "🔑 Web API 密钥已创建（可控制服务器）"
                                           : "🔑 Web API 密钥已创建（只读）");
        return std::move(made.key);
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("⚠️ Web API 密钥创建失败: ") + e.what());
        return std::nullopt;
    }
}

bool WebHost::_revoke_web_api_key() {
    if (!save_api_key("", false, "⚠️ Web API 密钥撤销失败: ")) {
        return false;
    }
    services_.log.log_message("🔑 Web API 密钥已撤销");
    return true;
}

void WebHost::start_web_server() {
    restart_after_run_.reset();
    if (web_server_running_) {
        return;
    }
    const int port = static_cast<int>(context_.config.get<Setting::WebPort>());
    if (platform::local_port_accepts(port, std::chrono::seconds(1))) {
        services_.log.log_message("⚠️ Web 端口 " + std::to_string(port) +
                                  " 已被占用，请更换端口或关闭占用程序");
        return;
    }
    const auto module_file = context_.resource_dir / platform::shared_library_file_name("web_server");
    std::error_code missing;
    if (!std::filesystem::exists(module_file, missing)) {
        services_.log.log_message("⚠️ web_server 不存在，无法启动 Web 端");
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
        auto run_state = std::make_shared<RunState>();
        const unsigned long long run_number = ++run_number_;
        std::weak_ptr<WebHost*> host = alive_;
        Dispatcher& dispatcher = services_.dispatcher;
        std::shared_ptr<std::atomic<int>> in_progress = runs_in_progress_;
        // The thread keeps the module loaded while it runs and is never waited for. The module's
        // answer comes back to the interface thread, which alone changes the host's state.
        ++*runs_in_progress_;
        std::thread([module, run, port, config_file, controller, run_state, run_number, host, &dispatcher,
                     in_progress] {
            int result = 1;
            try {
                result = run(port, config_file.c_str(), controller);
            } catch (...) {
                // The module must not throw; if it does, the run counts as failed.
            }
            {
                std::lock_guard lock(run_state->mutex);
                run_state->returned = true;
            }
            try {
                dispatcher.post([host, run_number, result] {
                    if (const auto alive = host.lock(); alive && *alive != nullptr) {
                        (*alive)->on_run_returned(run_number, result);
                    }
                });
            } catch (...) {
                // Nothing may escape this thread.
            }
            --*in_progress;
        }).detach();
        run_state_ = run_state;
        web_server_running_ = true;
        services_.log.log_message("🌐 Web 控制端已启动: http://localhost:" + std::to_string(port));
        set_status_label("运行中", Tone::Good);
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("⚠️ Web 端启动失败: ") + e.what());
        std::fprintf(stderr, "web control end failed to start: %s\n", e.what());
        web_server_running_ = false;
    }
}

void WebHost::stop_web_server() {
    restart_after_run_.reset();
    web_server_running_ = false;
    if (web_server_mod_ && run_state_) {
        // Only a run that has not returned is shut down: a shutdown with no run in progress
        // would end the next run at once.
        std::lock_guard lock(run_state_->mutex);
        auto shutdown = reinterpret_cast<VqShutdownWebServer>(web_server_mod_->symbol("shutdown_web_server"));
        if (shutdown != nullptr && !run_state_->returned) {
            try {
                shutdown();
            } catch (...) {
                // Stopping goes on regardless.
            }
        }
    }
    web_server_mod_.reset();
    run_state_.reset();
    services_.log.log_message("🌐 Web 控制端已停止");
    set_status_label("已停止", Tone::Muted);
}

void WebHost::on_run_returned(unsigned long long run, int result) {
    // A run stopped to start again on other interfaces: the port is free now.
    if (restart_after_run_ == run) {
        restart_after_run_.reset();
        start_web_server();
        return;
    }
    // Only the current run's failure counts: a run that was stopped, or replaced by a newer one,
    // has nothing more to say.
    if (result == 0 || run != run_number_ || !web_server_running_) {
        return;
    }
    web_server_running_ = false;
    web_server_mod_.reset();
    run_state_.reset();
    set_status_label("已停止", Tone::Muted);
}

void WebHost::set_status_label(const std::string& text, Tone tone) {
    services_.view.update_labels({{LabelKey::WebStatus, text, tone}});
}

}  // namespace vq
