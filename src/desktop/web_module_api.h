#pragma once
// The contract between the program and the web control end module (web_server.so/.dll), a
// plain C interface so the module can be built on its own.
//
// The module exports:
//   int  WEB_PORT;                         the port; the program sets it before starting
//   int  run_web_server(int port, const char* config_file, const VqWebController* controller);
//        serves until shut down, then returns; runs on a thread of the program's
//   void shutdown_web_server(void);        optional: makes a running run_web_server return
//
// config_file is the UTF-8 path of server_config.json (its api_token is protected, its
// web_password a salted hash). The controller's functions may be called from the module's
// threads; they hand the work to the program's interface thread and return at once.

extern "C" {

struct VqWebController {
    int version;  // VQ_WEB_CONTROLLER_VERSION
    void* context;
    void (*log_message)(void* context, const char* message_utf8);
    void (*start_server)(void* context);
    void (*stop_server)(void* context);
    void (*restart_server)(void* context);
};

typedef int (*VqRunWebServer)(int port, const char* config_file, const VqWebController* controller);
typedef void (*VqShutdownWebServer)(void);
}

inline constexpr int VQ_WEB_CONTROLLER_VERSION = 1;
