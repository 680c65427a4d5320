#pragma once
/* The contract between the program and the web control end module (web_server.so/.dll). A plain
 * C header, so the module can be built on its own and by any compiler.
 *
 * The module exports:
 *   int  WEB_PORT;     the port; the program sets it before each run_web_server
 *   int  run_web_server(int port, const char* config_file, const VqWebController* controller);
 *        serves until shut down, then returns 0; returns non-zero when it cannot serve (for
 *        example when the port cannot be bound), after saying why through log_message
 *   void shutdown_web_server(void);   optional: makes a running run_web_server return
 *
 * Lifecycle:
 * - The program calls run_web_server on a background thread of its own (never the interface
 *   thread), and WEB_PORT and shutdown_web_server on the interface thread.
 * - `controller` and everything it points to live until the process ends; `config_file` (the
 *   UTF-8 path of server_config.json: web_password holds a salted hash or is empty, meaning no
 *   login) stays valid until run_web_server returns. The module reads the file itself whenever
 *   it needs the current settings.
 * - The controller's functions may be called from any of the module's threads until
 *   run_web_server returns; after that the module must not call them any more.
 * - shutdown_web_server returns promptly, without waiting for the module's threads; the running
 *   run_web_server stops listening at once and returns soon after. A shutdown_web_server that
 *   finds no run in progress ends the run that begins next (the program calls it only while its
 *   own call of run_web_server has not returned). After a shutdown, run_web_server may be called
 *   again and starts clean.
 * - read_status, read_log and read_log_after answer at once: they call `receive` exactly once
 *   before they return, with a text that is valid only during that call. The commands (start_server,
 * stop_server, restart_server, back_up) hand the work to the program's interface thread and return without
 *   waiting for it: a return means "accepted", not "done"; the outcome appears in the activity
 *   log. Nothing crosses the interface as a C++ exception.
 */

#if defined(_WIN32)
#define VQ_WEB_EXPORT __declspec(dllexport)
#else
#define VQ_WEB_EXPORT __attribute__((visibility("default")))
#endif

#define VQ_WEB_CONTROLLER_VERSION 3

#ifdef __cplusplus
extern "C" {
#endif

/* Receives a text during the call that produced it; a receiver that keeps it copies it. */
typedef void (*VqReceiveText)(void* receiver, const char* text_utf8);

typedef struct VqWebController {
    int version; /* VQ_WEB_CONTROLLER_VERSION */
    void* context;
    void (*log_message)(void* context, const char* message_utf8);
    void (*start_server)(void* context);
    void (*stop_server)(void* context);
    void (*restart_server)(void* context);
    /* One backup of the save folder, as the dashboard's "立即备份" makes it. */
    void (*back_up)(void* context);
    /* The status as one JSON object:
     *   {"server_running": bool,   a server started by this program is running
     *    "player_count": int, "cpu_usage": number, "memory_usage": number (percent of the machine),
     *    "server_state": object,   the server's own game state, {} while it does not answer
     *    "display": {"phase", "duration", "milestone", "techtier": texts as the dashboard shows
     *                them, "players": [names]},
     *    "progress": {"running": bool, and while it runs: "kind" (install, update, validate,
     *                 self_update, backup, restore), "title", "stage", "unit" (bytes or files),
     *                 "done", "total" (0: not known), "percent" (0 to 100), "amount": the
     *                 dashboard bar's texts and values}} */
    void (*read_status)(void* context, VqReceiveText receive, void* receiver);
    /* The last `max_lines` activity-log lines (at most 500), oldest first, as a JSON array of
     * strings "[HH:MM:SS] message". */
    void (*read_log)(void* context, int max_lines, VqReceiveText receive, void* receiver);
    /* The history chart of a range ("24h", "7d" or "30d"; anything else reads as "24h") as one
     * JSON object: {"range", "from", "to" (seconds since the epoch, the range is [from, to)),
     *   "bucket": seconds per point, "points": [{"t", "cpu", "mem", "players", "names": [..],
     *   "running"}], "events": [{"t", "kind", "text"}]}. Reads the history database, so it may
     * take some milliseconds; it still answers before it returns. Since version 2. */
    void (*read_history)(void* context, const char* range, VqReceiveText receive, void* receiver);
    /* The activity-log lines newer than `after_id`, so a reader fetches only what is new. Every
     * line has an id, counting up by one from 1 for each run of the program. At most `max_lines`
     * (0 to 500) of the newest such lines, oldest first, as one JSON object:
     *   {"lines": [{"id": int, "text": "[HH:MM:SS] message"}],
     *    "last_id": the newest line's id (0 while nothing was logged; below after_id when the
     *               program was started again since the reader's last line),
     *    "missed": lines newer than after_id that are not in "lines" (they left the last 500, or
     *              more than max_lines were new)}
     * Since version 3. */
    void (*read_log_after)(void* context, long long after_id, int max_lines, VqReceiveText receive,
                           void* receiver);
} VqWebController;

typedef int (*VqRunWebServer)(int port, const char* config_file, const VqWebController* controller);
typedef void (*VqShutdownWebServer)(void);

#ifdef __cplusplus
}
#endif
