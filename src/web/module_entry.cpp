// The module's C entry points (see desktop/web_module_api.h). Every run has a WebServer of its
// own, so a run after a shutdown starts clean even while the previous one is still draining its
// connections. Nothing thrown inside crosses into the program.

#include <string>

#include "desktop/web_module_api.h"
#include "web/run_registry.h"
#include "web/web_server.h"

namespace {

vq::web::RunRegistry runs;

void log_through(const VqWebController* controller, const std::string& message) {
    if (controller != nullptr && controller->log_message != nullptr) {
        controller->log_message(controller->context, message.c_str());
    }
}

std::filesystem::path path_from_utf8(const char* text) {
    const std::string utf8(text);
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace

extern "C" {

VQ_WEB_EXPORT int WEB_PORT = 8899;

VQ_WEB_EXPORT int run_web_server(int port, const char* config_file, const VqWebController* controller) {
    try {
        // Begun before anything else and ended after everything, the server's teardown included.
        vq::web::RunRegistry::Call call(runs);
        if (controller == nullptr || controller->version != VQ_WEB_CONTROLLER_VERSION ||
            config_file == nullptr) {
            log_through(controller,
                        "⚠️ Web 控制端启动失败: 程序与 web_server 模块版本不匹配");
            return 2;
        }
        vq::web::WebServer server({port, path_from_utf8(config_file), controller});
        if (!call.enlist([&server] { server.stop(); })) {
            return 0;
        }
        const int result = server.run();
        call.withdraw();
        return result;
    } catch (const std::exception& e) {
        log_through(controller, std::string("⚠️ Web 控制端启动失败: ") + e.what());
    } catch (...) {
        log_through(controller, "⚠️ Web 控制端启动失败: 未知错误");
    }
    return 1;
}

VQ_WEB_EXPORT void shutdown_web_server(void) {
    try {
        runs.shutdown();
    } catch (...) {
        // Stopping must not fail outward; a server that could not be told keeps serving.
    }
}

}  // extern "C"
