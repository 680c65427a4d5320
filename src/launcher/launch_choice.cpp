/*
 * Picks the version folder to start from the version pointer, the files on disk and a stored count
 * of starts. A version that has proved itself is returned at once; otherwise the count is raised
 * and saved before the program runs, so that a crash still leaves its mark. Rolling back rewrites
 * the pointer, so later starts go straight to the older version. Failing to write the log, the
 * history or the count does not stop a start.
 */
#include "launcher/launch_choice.h"

#include <fstream>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/version_layout.h"

namespace vq::launcher {
namespace {

namespace fs = std::filesystem;

// An empty version has no program, which is how a pointer without a previous version rules out a
// rollback. A path that cannot be examined counts as missing too.
bool has_program(const fs::path& home, const std::string& version, const fs::path& program_name) {
    std::error_code error;
    return !version.empty() &&
           fs::is_regular_file(platform::version_dir(home, version) / program_name, error);
}

// Opened as binary because callers have already converted the line ends.
void append_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The history's own entry format: "=== {version} @ {time} ===", the text, a blank line.
void append_history(const fs::path& home, const std::string& version, const std::string& text,
                    const std::string& time_text) {
    try {
        append_text(home / platform::path_from_utf8(UPDATE_HISTORY_NAME),
                    platform::with_platform_line_ends("=== " + version + " @ " + time_text + " ===\n" + text +
                                                      "\n\n"));
    } catch (const std::exception&) {
        // The launcher's log has said it already.
    }
}

// Callers must have checked that the previous version has its program.
LaunchChoice roll_back(const fs::path& home, const platform::VersionPointer& pointer,
                       const fs::path& program_name, const std::string& time_text, const std::string& why) {
    // The pointer goes first: if it cannot be written, the exception leaves before the log claims
    // a rollback. Its previous version becomes empty, so 1.1 with previous 1.0 turns into 1.0 with
    // none, and a second rollback has no target.
    platform::write_version_pointer(home, {pointer.previous, ""});
    platform::forget_start_attempts(home);
    const std::string text = "已回退: " + pointer.current + " " + why + "，已回退至 " + pointer.previous;
    append_launcher_log(home, time_text + " " + text);
    append_history(home, pointer.previous, text, time_text);
    return {platform::version_dir(home, pointer.previous) / program_name, pointer.previous, pointer.current};
}

}  // namespace

void append_launcher_log(const fs::path& home, const std::string& line) {
    try {
        const fs::path file = home / platform::path_from_utf8(LAUNCHER_LOG_NAME);
        std::error_code error;
        // A missing file sets the error and its size reads as a huge number, so the error check
        // keeps it from being trimmed.
        if (fs::file_size(file, error) > MAX_LAUNCHER_LOG_BYTES && !error) {
            const std::string text = platform::read_file(file);
            // Cuts after the first line end at or past the middle, so the kept part begins with a
            // whole line; without such a line end the log is emptied.
            const size_t cut = text.find('\n', text.size() / 2);
            platform::write_file_atomically(file, cut == std::string::npos ? "" : text.substr(cut + 1));
        }
        append_text(file, platform::with_platform_line_ends(line + "\n"));
    } catch (const std::exception&) {
        // A log that cannot be written does not keep the program from starting.
    }
}

LaunchChoice choose_version_to_start(const fs::path& home, const fs::path& program_name,
                                     const std::string& time_text) {
    const auto pointer = platform::read_version_pointer(home);
    if (!pointer) {
        throw std::runtime_error("找不到当前版本（" + platform::path_to_utf8(platform::versions_dir(home)) +
                                 " 中没有有效的 " + std::string(platform::VERSION_POINTER_NAME) +
                                 "）。请重新下载并解压本程序。");
    }
    // Worked out once for both reasons to roll back, a missing program and repeated failed starts.
    const bool previous_usable = has_program(home, pointer->previous, program_name);
    if (!has_program(home, pointer->current, program_name)) {
        if (previous_usable) {
            return roll_back(home, *pointer, program_name, time_text, "的程序文件缺失");
        }
        throw std::runtime_error("找不到版本 " + pointer->current + " 的程序文件。请重新下载并解压本程序。");
    }
    const LaunchChoice current{
        platform::version_dir(home, pointer->current) / program_name, pointer->current, {}};
    if (platform::has_started_well(home, pointer->current)) {
        return current;
    }
    auto attempts = platform::read_start_attempts(home);
    // A count left by another version does not carry over; the current one begins at 0.
    if (attempts.version != pointer->current) {
        attempts = {pointer->current, 0};
    }
    // With a limit of 2, the first start finds 0 and the second finds 1, and both go ahead; the
    // third finds 2 and rolls back. Without a usable previous version the current one is started
    // however high the count is.
    if (attempts.count >= platform::FAILED_STARTS_BEFORE_ROLLBACK && previous_usable) {
        return roll_back(home, *pointer, program_name, time_text,
                         "连续 " + std::to_string(attempts.count) + " 次未能正常启动");
    }
    ++attempts.count;
    try {
        platform::write_start_attempts(home, attempts);
    } catch (const std::exception& e) {
        // Uncounted, the start still goes ahead: a read-only folder must not keep the program off.
        append_launcher_log(home, time_text + " 无法记录启动次数: " + e.what());
    }
    return current;
}

}  // namespace vq::launcher
