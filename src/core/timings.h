#pragma once
// Every wait and delay of the program in one value. The program uses the defaults; tests pass
// short ones so that nothing sleeps real seconds.

#include <chrono>

namespace vq {

struct Timings {
    using ms = std::chrono::milliseconds;

    ms update_check_delay{1000};       // silent update check after start-up
    ms auto_start_server_delay{3000};  // server start after start-up when configured
    ms monitor_pause{2000};            // between two server queries
    ms monitor_query_timeout{3000};    // one server state query, all included
    ms cpu_sample_interval{1000};      // CPU load is measured over this long
    ms status_refresh_interval{2000};  // dashboard refresh
    ms scheduler_tick{1000};           // timetable check
    ms backup_check_interval{10000};   // backup clock check
    ms restart_delay{5000};            // before restarting a crashed server
    ms restart_pause{2000};            // between the stop and the start of a requested restart
    ms kill_timeout{10000};            // ending the server's processes, per image name
    ms server_api_timeout{3000};       // one SaveGame or Shutdown call of a graceful stop
    ms shutdown_wait{30000};           // for the server to exit by itself after Shutdown
    ms shutdown_poll{250};             // between two looks at whether it has exited
    ms adopted_server_poll{2000};      // between two looks at whether an adopted server still runs
    ms crash_window{600000};           // abnormal exits counted by the crash-loop guard
    ms stop_settle_wait{3000};         // after stopping the server, before its files are removed or replaced
    ms download_connect_timeout{30000};           // SteamCMD download: connecting
    ms download_read_timeout{30000};              // SteamCMD download: each wait for data
    ms update_query_timeout{10000};               // version.json, changelog.json: connecting and each wait
    ms update_download_timeout{30000};            // update package: connecting and each wait for data
    ms update_stop_wait{2000};                    // after stopping the server, before an update goes on
    ms update_download_deadline{30 * 60 * 1000};  // update package: the whole download
    ms server_build_check_delay{10000};           // the game server's build check after start-up
    ms history_tick{1000};                        // the history recorder looks at the clock this often
    ms progress_poll{100};                        // the self-update's download is read this often for its bar
    ms notify_timeout{10000};                     // one web-hook delivery, all included
    ms notify_retry_pause{2000};  // before the first retry of a notification; doubles each time
    // A service that asks to be left alone longer than this (Retry-After) loses the message.
    ms notify_longest_wait{600000};
    // At quit, queued notifications are delivered for at most this long.
    ms notify_quit_wait{3000};

    // The SteamCMD run of the game server's build check at most; a SteamCMD still running then is
    // ended, with what it started.
    ms server_build_check_limit{300000};
    // Every SteamCMD run (install, update, validation, build check) is ended, with what it
    // started, after this long without an output line, and an install or update run after this
    // long in all; the run then counts as failed.
    ms steamcmd_silence_limit{10 * 60 * 1000};
    ms steamcmd_run_limit{4 * 60 * 60 * 1000};
};

}  // namespace vq
