#pragma once
// SteamCMD's progress lines, read for the progress bar while it installs, updates or checks the
// server:
//   " Update state (0x61) downloading, progress: 45.12 (1234 / 5678)"
//   " Update state (0x81) verifying update, progress: 12.00 (…)"
//   " Update state (0x101) committing, progress: 99.50 (…)"
// The bytes in brackets are what the bar counts; the percentage SteamCMD prints is not used (it
// can pass 100 and disagree with the bytes). Every other line, and a line that is too long or
// does not have this shape, is no progress line.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "core/task_progress.h"

namespace vq {

// Longer lines are no progress lines (SteamCMD's are under 120 bytes).
inline constexpr std::size_t MAX_STEAMCMD_PROGRESS_LINE = 512;

struct SteamcmdProgress {
    std::string_view stage;  // "下载", "校验", "提交", "分配空间", or "处理中" for another state
    std::uint64_t done = 0;  // at most total when total is not 0
    std::uint64_t total = 0;
    bool operator==(const SteamcmdProgress&) const = default;
};

std::optional<SteamcmdProgress> parse_steamcmd_progress(std::string_view line);

// The SteamCMD run's output, line by line, into `task`: a function for run_steamcmd_to_end's
// line observer. `task` must outlive the run.
std::function<void(std::string_view)> steamcmd_progress_feed(TaskProgressBoard::Task& task);

}  // namespace vq
