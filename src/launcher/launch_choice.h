#pragma once
// The launcher's one decision: which version folder to start. It counts each start of the current
// version until that version reports a good start; after two starts in a row without one (or when
// its program is missing) it rolls back to the previous version, says so in the launcher's log and
// in the update history, and starts that one.

#include <filesystem>
#include <string>

namespace vq::launcher {

inline constexpr std::string_view LAUNCHER_LOG_NAME = "launcher.log";
inline constexpr std::string_view UPDATE_HISTORY_NAME = "update_history.txt";
// The launcher's log is trimmed to its newer half beyond this size.
inline constexpr std::uintmax_t MAX_LAUNCHER_LOG_BYTES = 64 * 1024;

struct LaunchChoice {
    std::filesystem::path program;
    std::string version;
    std::string rolled_back_from;  // empty unless this start rolled back
};

// Chooses the program to start under `home` (the launcher's folder) and counts the start.
// `program_name` is the program's file name in a version folder; `time_text` is written into the
// history line of a rollback. Throws std::runtime_error with a text for the user when no version
// can be started.
LaunchChoice choose_version_to_start(const std::filesystem::path& home,
                                     const std::filesystem::path& program_name, const std::string& time_text);

// Appends a line to the launcher's log beside it. Never throws.
void append_launcher_log(const std::filesystem::path& home, const std::string& line);

}  // namespace vq::launcher
