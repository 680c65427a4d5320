/*
 * Turns one line of SteamCMD output into a stage and a byte count for the progress bar. The parser
 * cuts the line from left to right at fixed marks and gives up at the first one missing, so
 * ordinary output passes through without effect. The feed wraps the parser and reports to the task
 * only when a line was understood.
 */
#include "install/steamcmd_progress.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace vq {
namespace {

// The state's words as SteamCMD prints them, and the stage the bar shows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> STAGES{{
    {"downloading", "下载"},
    {"verifying update", "校验"},
    {"verifying install", "校验"},
    {"committing", "提交"},
    {"preallocating", "分配空间"},
    {"staging", "下载"},
}};

constexpr std::string_view STATE_MARK = "Update state (";
constexpr std::string_view PROGRESS_MARK = ", progress: ";

// A carriage return is dropped only at the end, where a Windows line ending leaves one.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The whole trimmed text must be digits: "12x" stops short of the end, and a sign or a number
// beyond 64 bits is an error, so each gives nothing.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    text = trim(text);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<SteamcmdProgress> parse_steamcmd_progress(std::string_view line) {
    if (line.size() > MAX_STEAMCMD_PROGRESS_LINE) {
        return std::nullopt;
    }
    const auto state_at = line.find(STATE_MARK);
    if (state_at == std::string_view::npos) {
        return std::nullopt;
    }
    line.remove_prefix(state_at + STATE_MARK.size());
    const auto code_end = line.find(')');
    const auto progress_at = line.find(PROGRESS_MARK);
    // The bracket that closes the state code must come before the progress mark, or the length
    // taken for the state below would wrap around.
    if (code_end == std::string_view::npos || progress_at == std::string_view::npos ||
        progress_at < code_end) {
        return std::nullopt;
    }
    // For "0x61) downloading, progress: …" the bracket is at 4 and the mark at 17, so the 12
    // characters from 5 on are cut out and trimmed to "downloading".
    const std::string_view state = trim(line.substr(code_end + 1, progress_at - code_end - 1));
    line.remove_prefix(progress_at + PROGRESS_MARK.size());
    // The percentage, then "(done / total)".
    const auto open = line.find('(');
    // A missing character makes the next search start at the end of the line and fail too, so one
    // check afterwards covers all three.
    const auto slash = line.find('/', open == std::string_view::npos ? line.size() : open);
    const auto close = line.find(')', slash == std::string_view::npos ? line.size() : slash);
    if (open == std::string_view::npos || slash == std::string_view::npos ||
        close == std::string_view::npos) {
        return std::nullopt;
    }
    const auto done = whole_number(line.substr(open + 1, slash - open - 1));
    const auto total = whole_number(line.substr(slash + 1, close - slash - 1));
    if (!done || !total) {
        return std::nullopt;
    }
    SteamcmdProgress progress;
    // Stays when no entry of the table equals the state exactly.
    progress.stage = "处理中";
    for (const auto& [words, stage] : STAGES) {
        if (state == words) {
            progress.stage = stage;
        }
    }
    progress.total = *total;
    // Done is capped at a known total, so 6000 / 5678 becomes 5678; with a total of 0 there is
    // nothing to cap against and it is kept.
    progress.done = *total == 0 ? *done : std::min(*done, *total);
    return progress;
}

std::function<void(std::string_view)> steamcmd_progress_feed(TaskProgressBoard::Task& task) {
    return [&task](std::string_view line) {
        if (const auto progress = parse_steamcmd_progress(line)) {
            task.report(progress->stage, progress->done, progress->total);
        }
    };
}

}  // namespace vq
