#pragma once
// Putting an unpacked update in place. A running program's files are in use, so none is
// overwritten: each new file is written under a temporary name beside its destination, the old
// file is renamed aside ("name.old-update") and the new one renamed into its place. Windows lets
// a running executable be renamed but not deleted, so such a file stays aside until the next
// start removes it. If the install cannot go on (a folder cannot be created, the disk is full),
// every file already replaced is put back: the program folder holds the old version or the new.
//
// The same holds when the program is killed during an install (power cut aside): every new file
// is first staged ("name.new-update") beside its destination, and only once all are complete is a
// journal written that lists them; then the files are swapped. The next start finishes the swaps
// of a journal it finds (the new version) or, without one, deletes the staged files (the old).

#include <filesystem>
#include <string_view>

#include "core/activity_log.h"

namespace vq {

inline constexpr std::string_view ASIDE_SUFFIX = ".old-update";
inline constexpr std::string_view STAGED_SUFFIX = ".new-update";
inline constexpr std::string_view INSTALL_JOURNAL_NAME = "update-install.journal";

// Empties `unpack_dir`, unpacks the package there (dropping root prefixes and "." and ".." parts of
// entry paths) and returns the folder to install from: the unpack folder, or its only item when
// that is a folder. Throws net::ArchiveError or std::filesystem::filesystem_error.
std::filesystem::path unpack_update_package(const std::filesystem::path& package,
                                            const std::filesystem::path& unpack_dir);

struct InstallCounts {
    int copied = 0;
    int skipped = 0;  // files that could not be replaced (in use, no right)
};

// Installs the tree under `source` into `program_dir`: folders (empty ones too) are created, files
// replaced as described above, files the package does not hold left alone. A file that cannot be
// replaced is logged as "⚠️ 跳过被占用文件: {name}" and counted. Throws std::runtime_error after
// putting every replaced file back when the install cannot go on.
InstallCounts install_update_files(const std::filesystem::path& source,
                                   const std::filesystem::path& program_dir, ActivityLog& log);

// At start: completes an install that was cut off after its journal was written (the files
// still staged take their places, as far as they can), then deletes the journal.
void finish_interrupted_install(const std::filesystem::path& program_dir);

// Deletes what earlier updates left aside in the program folder and its sub-folders (two levels
// deep, where a release keeps its files), after finishing an interrupted install; errors are
// ignored.
void remove_update_leftovers(const std::filesystem::path& program_dir);

}  // namespace vq
