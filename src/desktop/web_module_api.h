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
// web_password a salted hash). The controller's functions may be called from any of the
// module's threads. Reading answers at once; the commands hand the work to the program's
// interface thread and return without waiting for it.

extern "C" {

// Receives a text during the call that produced it; the text is not valid after the call, so a
// receiver that keeps it copies it.
typedef void (*VqReceiveText)(void* receiver, const char* text_utf8);

struct VqWebController {
    int version;  // VQ_WEB_CONTROLLER_VERSION
    void* context;
    void (*log_message)(void* context, const char* message_utf8);
    void (*start_server)(void* context);
    void (*stop_server)(void* context);
    void (*restart_server)(void* context);
    // One backup of the save folder, as the dashboard's "立即备份" makes it.
    void (*back_up)(void* context);
    // The status as one JSON object:
    //   {"server_running": bool,   a server started by this program is running
    //    "player_count": int, "cpu_usage": number, "memory_usage": number (percent of the machine),
    //    "server_state": object}   the server's own game state, {} while it does not answer
    void (*read_status)(void* context, VqReceiveText receive, void* receiver);
    // The last `max_lines` activity-log lines (at most 500), oldest first, as a JSON array of
    // strings "[HH:MM:SS] message".
    void (*read_log)(void* context, int max_lines, VqReceiveText receive, void* receiver);
};

typedef int (*VqRunWebServer)(int port, const char* config_file, const VqWebController* controller);
typedef void (*VqShutdownWebServer)(void);
}

inline constexpr int VQ_WEB_CONTROLLER_VERSION = 1;
