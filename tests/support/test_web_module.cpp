// A stand-in for the web control end module, loaded by the tests with the real loader. It
// records how it was started and serves nothing; shutdown_web_server (left out when built with
// VQ_NO_SHUTDOWN) makes it return.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "desktop/web_module_api.h"

namespace {
std::mutex mutex;
std::condition_variable stopped;
bool stop_requested = false;
std::string config_file_seen;
}  // namespace

extern "C" {

VQ_WEB_EXPORT int WEB_PORT = 0;
VQ_WEB_EXPORT std::atomic<int> test_started_port{0};
VQ_WEB_EXPORT std::atomic<int> test_port_at_start{0};
VQ_WEB_EXPORT std::atomic<int> test_returned{0};

VQ_WEB_EXPORT const char* test_config_file() {
    std::lock_guard lock(mutex);
    return config_file_seen.c_str();
}

VQ_WEB_EXPORT int run_web_server(int port, const char* config_file, const VqWebController* controller) {
    {
        std::lock_guard lock(mutex);
        config_file_seen = config_file;
        stop_requested = false;
    }
    test_port_at_start = WEB_PORT;
    test_started_port = port;
    controller->log_message(controller->context, "module running");
    std::unique_lock lock(mutex);
    stopped.wait_for(lock, std::chrono::seconds(30), [] { return stop_requested; });
    ++test_returned;
    return 0;
}

#ifndef VQ_NO_SHUTDOWN
VQ_WEB_EXPORT void shutdown_web_server() {
    std::lock_guard lock(mutex);
    stop_requested = true;
    stopped.notify_all();
}
#endif
}
