#pragma once
// Putting an unpacked update in place. A running program's files are in use, so none is written
// into: each new file is first staged beside its destination ("name.new-update"), and only once
// all are complete is a journal written that lists them; then each staged file takes its
// destination's name (platform/file_replace.h: one rename on Linux; on Windows the old file is
// renamed aside, "name.old-update", first). The libraries and plug-ins go first and the program's
// own executable last, so that a cut-off install never leaves a new program beside old libraries.
//
// From the moment the journal exists the install goes forward: a file that cannot take its place
// now (in use, no right) stays staged and listed, and every start of the program tries the listed
// files again until they are in place; only then does the journal go. Without a journal (killed
// while staging) the next start deletes the staged files: the old version stays.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/activity_log.h"

namespace vq {

inline constexpr std::string_view ASIDE_SUFFIX = ".old-update";
inline constexpr std::string_view STAGED_SUFFIX = ".new-update";
inline constexpr std::string_view INSTALL_JOURNAL_NAME = "update-install.journal";
// The install's work folder in the program folder (the unpacked package).
inline constexpr std::string_view TEMP_DOWNLOAD_DIR = "temp_update";
// What a full disk is called wherever an update meets one.
inline constexpr std::string_view DISK_FULL = "磁盘空间不足";
// The bounds of an update package's contents (beside its download size).
inline constexpr size_t MAX_PACKAGE_ENTRIES = 20000;
inline constexpr std::uint64_t MAX_UNPACKED_BYTES = 2ULL * 1024 * 1024 * 1024;
inline constexpr std::uint64_t MAX_UNPACK_RATIO = 200;
// Far more than a release holds; a longer journal is not one this program wrote.
inline constexpr size_t MAX_INSTALL_JOURNAL_BYTES = 4 * 1024 * 1024;

// Empties `unpack_dir`, unpacks the package there (dropping root prefixes and "." and ".." parts of
// entry paths) and returns the folder to install from: the unpack folder, or its only item when
// that is a folder. The package is refused whole when it breaks the bounds above or holds a
// name Windows would not keep as it is (net::ExtractLimits). Throws net::ArchiveError or
// std::filesystem::filesystem_error.
std::filesystem::path unpack_update_package(std::string_view package_bytes,
                                            const std::filesystem::path& unpack_dir);
// The same from a file, read into memory first.
std::filesystem::path unpack_update_package(const std::filesystem::path& package,
                                            const std::filesystem::path& unpack_dir);

// Puts a staged file in place of its destination; returns where the old file went, if aside.
// Throws platform::FileReplaceError (see platform/file_replace.h).
using FileReplacer = std::function<std::optional<std::filesystem::path>(
    const std::filesystem::path& staged, const std::filesystem::path& destination)>;

struct InstallOptions {
    // The running program's executable: replaced last. Empty: no file is special.
    std::filesystem::path program_file{};
    // Empty: platform::replace_file_in_use. Tests put failures of the OS here.
    FileReplacer replace_file{};
};

struct InstallCounts {
    int copied = 0;
    int skipped = 0;                         // files that could not be replaced (in use, no right)
    std::vector<std::string> skipped_files;  // their paths in the program folder, "/"-separated
    // Files not installed because a folder holds their name; not tried again.
    std::vector<std::string> conflicting_files;
};

// Installs the tree under `source` into `program_dir`: folders (empty ones too) are created, files
// replaced as described above, files the package does not hold left alone. A file that cannot be
// replaced is logged as "⚠️ 跳过被占用文件: {name}", counted, and tried again at the next start;
// one whose name a folder holds is logged and listed, and not tried again.
// Throws std::runtime_error when the install cannot begin (a folder cannot be created, a file
// cannot be staged: nothing has been replaced then, and what was staged or created is removed),
// and when a file could neither take its place nor be put back (its name in the text; the journal
// stays and the next start completes the install).
InstallCounts install_update_files(const std::filesystem::path& source,
                                   const std::filesystem::path& program_dir, ActivityLog& log,
                                   const InstallOptions& options = {});

struct StartupRepair {
    bool program_replaced = false;  // the program's own executable took its new version
    bool journal_kept = false;      // files still wait, or the journal could not be read
};

// At start: completes an install whose journal is there (the files still staged take their
// places, as far as they can; the journal then lists only those still waiting, or goes), then
// deletes what earlier updates left aside in the program folder and its sub-folders (two levels
// deep, where a release keeps its files), except the files of a journal entry still waiting. A
// journal that cannot be read is left, with every staged and old file, for the next start, and
// said once in the log. Never throws.
StartupRepair remove_update_leftovers(const std::filesystem::path& program_dir, ActivityLog& log,
                                      const InstallOptions& options = {});

}  // namespace vq
