#pragma once
// Hosting of the web control end: the dashboard's switch, port, password and API key, the check that the
// port is free, loading the module and running it on a thread of its own, stopping it.
// All operations run on the interface thread. When the module gives up on its own thread (it
// returns non-zero, for example because it cannot bind the port), the host learns it through a
// post to the interface thread and shows the web control end as stopped.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config_store.h"
#include "config/settings.h"
#include "core/services.h"
#include "desktop/web_module_api.h"

namespace vq::platform {
class SharedLibrary;
}

namespace vq {

inline constexpr int DEFAULT_WEB_PORT = static_cast<int>(default_number(Setting::WebPort));
// The shortest password "保存密码" takes (in characters, after trimming): with one the page is
// reachable from other machines.
inline constexpr std::size_t MIN_WEB_PASSWORD_LENGTH = 8;

// The port text of the dashboard's field: a decimal whole number from 1 to 65535 after trimming,
// else 8899.
int parse_web_port(const std::string& text);

class WebHost {
public:
    // What the host works with besides the services.
    struct Context {
        ConfigStore& config;
        std::filesystem::path resource_dir;
        const VqWebController* controller;  // handed to the module
    };
    WebHost(const Services& services, Context context);
    ~WebHost();

    // The dashboard's switch "启用 Web 控制端" with the port field's text.
    void _toggle_web_server(bool enabled, const std::string& port_text);
    // The dashboard's "保存密码" with the password field's text (refused with a message when it is
    // shorter than MIN_WEB_PASSWORD_LENGTH; empty clears it). When a password appears or goes
    // while the web control end runs, it starts again (once the old run has returned) on the
    // interfaces that now apply.
    void _save_web_password(const std::string& password_text);
    void start_web_server();
    void stop_web_server();

    // The web card's API key for scripts: whether one is made, and whether it may send commands.
    struct ApiKeyState {
        bool made = false;
        bool controls = false;
    };
    ApiKeyState web_api_key() const;
    // "创建 API 密钥": a new key that may read only, or also send commands; the old one (if any)
    // stops working. Only its hash is kept: the key is returned to be shown once. Nothing when it
    // could not be saved (logged; the old key, if any, stays).
    std::optional<std::string> _create_web_api_key(bool controls);
    // "撤销": the key stops working at once. False when that could not be saved (logged).
    bool _revoke_web_api_key();

    bool web_server_running() const { return web_server_running_; }
    // How many of the module's runs have not yet returned (a stopped run drains for a moment).
    int runs_in_progress() const { return *runs_in_progress_; }

    // What the host and the thread of one run share: whether the module's entry is still
    // running, so that a stop asks the module to shut down only a run that has not ended.
    struct RunState {
        std::mutex mutex;
        bool returned = false;
    };

private:
    void set_status_label(const std::string& text, Tone tone);
    // Saves the key's settings; on failure puts the old ones back and logs `failure` with the reason.
    bool save_api_key(const std::string& stored_hash, bool controls, const std::string& failure);
    // Interface thread: the run numbered `run` returned with `result`.
    void on_run_returned(unsigned long long run, int result);

    const Services services_;
    Context context_;
    std::atomic<bool> web_server_running_{false};
    std::shared_ptr<platform::SharedLibrary> web_server_mod_;
    std::shared_ptr<RunState> run_state_;
    unsigned long long run_number_ = 0;
    std::optional<unsigned long long> restart_after_run_;  // the run whose return starts a new one
    std::shared_ptr<std::atomic<int>> runs_in_progress_ = std::make_shared<std::atomic<int>>(0);
    // Posts still queued when the host goes (in tests) do nothing.
    std::shared_ptr<WebHost*> alive_;
};

}  // namespace vq
