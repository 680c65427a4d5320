#pragma once
// The output reader: turns a child process's standard output into activity-log lines and keeps
// a rough player count from the server's join and leave lines.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "core/activity_log.h"
#include "core/white_space.h"
#include "platform/process.h"

namespace vq {

using LineHandler = std::function<void(std::string_view line)>;

// Bytes as UTF-8, every undecodable sequence replaced by U+FFFD (one per maximal invalid part).
std::string decode_utf8_lossy(std::string_view bytes);

// Text fit for one log line: terminal control sequences (colours, titles) removed, every other
// control character but the tab shown as U+FFFD.
std::string readable_text(std::string_view text);

enum class PlayerEvent { None, Join, Leave };
// Join and leave phrases, matched in any letter case; a line with both counts as a join.
PlayerEvent player_event_of(std::string_view line);
// The player a join or leave line names: what follows "phrase:" ("Join succeeded: Name"), or
// the word before "has joined" / "has left"; at most PLAYER_NAME_MAX_BYTES of it. Empty when the
// line names nobody.
inline constexpr size_t PLAYER_NAME_MAX_BYTES = 64;
std::string player_name_of(std::string_view line);

// One raw output line: decoded, trimmed, skipped when blank, else handed to `handler`; a join
// or leave line then changes `player_count` (never below 0) and logs the new count.
void handle_output_line(std::string_view raw_line, const LineHandler& handler, std::atomic<int>& player_count,
                        ActivityLog& log);

// Reads the process's output to its end, line by line, and returns once the process has ended.
// A read failure ends the reading quietly. Never throws.
void read_subprocess_output(platform::ChildProcess& process, const LineHandler& handler,
                            std::atomic<int>& player_count, ActivityLog& log);

}  // namespace vq
