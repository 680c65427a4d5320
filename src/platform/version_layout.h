#pragma once
// The program folder with versions side by side: a small launcher under the program's name (never
// replaced by an update), one folder per version under versions/ (program, libraries, resources),
// and a pointer file, versions/current.txt, naming the current version and the one before it. An
// update writes a complete new version folder, then switches the pointer with one atomic rename,
// so that a cut at any moment leaves a program that starts: the old version or the new.
//
// Each start through the launcher is counted in versions/start_attempts.txt until the version
// reports a good start (versions/<version>/started_ok); a version that has failed to do so twice
// in a row is rolled back to the previous one. Settings, history, backups and logs stay beside
// the launcher, as in the flat layout of older installs (the program files beside them).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vq::platform {

inline constexpr std::string_view VERSIONS_DIR = "versions";
inline constexpr std::string_view VERSION_POINTER_NAME = "current.txt";
inline constexpr std::string_view START_ATTEMPTS_NAME = "start_attempts.txt";
inline constexpr std::string_view STARTED_OK_NAME = "started_ok";
inline constexpr int FAILED_STARTS_BEFORE_ROLLBACK = 2;
// Far more than the pointer and the attempts files ever hold.
inline constexpr std::uintmax_t MAX_LAYOUT_FILE_BYTES = 4096;

struct VersionPointer {
    std::string current;
    std::string previous;  // empty: none to go back to
    bool operator==(const VersionPointer&) const = default;
};

// A version folder's name: 1-64 of [0-9A-Za-z._+-], not starting with a dot.
bool is_version_name(std::string_view name);

std::filesystem::path versions_dir(const std::filesystem::path& home);
std::filesystem::path version_dir(const std::filesystem::path& home, std::string_view version);

// The pointer of `home`, or nothing when there is none or it is not one this program wrote
// (too long, no valid current version).
std::optional<VersionPointer> read_version_pointer(const std::filesystem::path& home);
// Replaces the pointer in one step (written beside it, flushed, renamed, the folder flushed).
// Throws std::runtime_error or std::invalid_argument (a name that is not a version name).
void write_version_pointer(const std::filesystem::path& home, const VersionPointer& pointer);

// The folder settings and data live in, for a program at `executable`: the launcher's folder when
// the program runs from versions/<version>/ of a folder with a pointer, else its own folder.
std::filesystem::path program_home(const std::filesystem::path& executable);
// The version folder's name when `executable` runs from one (see program_home), else nothing.
std::optional<std::string> running_version(const std::filesystem::path& executable);

// Flushes a file or a folder to disk (on Windows, folders are left to the file system's own
// journal). Throws std::runtime_error with the system's reason.
void sync_path(const std::filesystem::path& path);
// Flushes every file and folder under `folder`, and the folder itself.
void sync_tree(const std::filesystem::path& folder);

}  // namespace vq::platform

namespace vq::platform {

// The running version reports a good start: its marker is written and its failed starts are
// forgotten. Throws std::runtime_error.
void record_good_start(const std::filesystem::path& home, std::string_view version);
// Whether `version` has reported a good start.
bool has_started_well(const std::filesystem::path& home, std::string_view version);
// Removes the version folders the pointer names neither as current nor as previous, and what an
// install cut off left under versions/. Only after the current version has started well. Never
// throws; returns how many were removed.
int remove_unused_versions(const std::filesystem::path& home);

// Starts through the launcher counted so far without a good start: the version they were of.
struct StartAttempts {
    std::string version;
    int count = 0;
};
StartAttempts read_start_attempts(const std::filesystem::path& home);
// Throws std::runtime_error.
void write_start_attempts(const std::filesystem::path& home, const StartAttempts& attempts);
void forget_start_attempts(const std::filesystem::path& home);

}  // namespace vq::platform
