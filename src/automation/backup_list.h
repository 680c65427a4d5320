#pragma once
// The backups on disk: every backup folder in the enabled local locations, newest first.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "core/size_text.h"

namespace vq {

// More backups than this are not listed (the retention keeps far fewer per location).
inline constexpr size_t MAX_LISTED_BACKUPS = 500;

struct BackupRecord {
    std::filesystem::path folder;
    std::string location;  // the location's path as the settings hold it
    std::chrono::system_clock::time_point created;
    std::uintmax_t size_bytes = 0;
};

// A backup folder's age: its birth time where the file system keeps one, else its
// modification time. The retention and the list order both go by it.
std::chrono::system_clock::time_point backup_creation_time(const std::filesystem::path& folder);

// The backup folders ("velquarry_backup_…", not links) of every enabled local location in
// `settings`, newest first, at most `limit`. A location that cannot be read is left out.
std::vector<BackupRecord> list_backups(const Json& settings, size_t limit = MAX_LISTED_BACKUPS);

// The bytes of the files below `folder`, links not followed; what cannot be read counts 0.
std::uintmax_t folder_size(const std::filesystem::path& folder) noexcept;

}  // namespace vq
