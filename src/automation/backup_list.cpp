#include "automation/backup_list.h"

#include <algorithm>

#include "automation/backup_manager.h"
#include "core/json_values.h"
#include "platform/file_times.h"
#include "platform/paths.h"

namespace vq {
namespace fs = std::filesystem;

std::chrono::system_clock::time_point backup_creation_time(const fs::path& folder) {
    if (auto born = platform::birth_time(folder)) {
        return *born;
    }
    return fs::file_time_type::clock::to_sys(fs::last_write_time(folder));
}

std::vector<BackupRecord> list_backups(const Json& settings, size_t limit) {
    std::vector<BackupRecord> records;
    const Json* locations = find_stored(settings, Setting::BackupLocations);
    if (locations == nullptr || !locations->is_array()) {
        return records;
    }
    std::vector<fs::path> seen;
    for (const Json& location : *locations) {
        if (!location.is_object() || !flag_member(location, "enabled", false) ||
            location.value("type", Json()) != "local") {
            continue;
        }
        const auto path = location.find("path");
        if (path == location.end() || !path->is_string() || path->get<std::string>().empty()) {
            continue;
        }
        const std::string location_text = path->get<std::string>();
        const fs::path location_dir = platform::path_from_utf8(location_text);
        // The same folder listed twice (another spelling of its path) shows its backups once.
        const bool listed = std::any_of(seen.begin(), seen.end(), [&](const fs::path& other) {
            std::error_code error;
            return fs::equivalent(other, location_dir, error);
        });
        if (listed) {
            continue;
        }
        seen.push_back(location_dir);
        try {
            for (const auto& entry : fs::directory_iterator(location_dir)) {
                const std::string name = platform::path_to_utf8(entry.path().filename());
                if (!name.starts_with(BACKUP_FOLDER_PREFIX) || entry.is_symlink() || !entry.is_directory()) {
                    continue;
                }
                records.push_back({entry.path(), location_text, backup_creation_time(entry.path()), 0});
                if (records.size() >= limit * 4) {
                    break;  // a folder full of stray copies: enough to choose the newest from
                }
            }
        } catch (const fs::filesystem_error&) {
            // An unplugged drive or a folder without rights: its backups are not listed.
        }
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const BackupRecord& a, const BackupRecord& b) { return a.created > b.created; });
    if (records.size() > limit) {
        records.resize(limit);
    }
    for (auto& record : records) {
        record.size_bytes = folder_size(record.folder);
    }
    return records;
}

std::uintmax_t folder_size(const fs::path& folder) noexcept {
    std::uintmax_t total = 0;
    try {
        std::error_code error;
        for (fs::recursive_directory_iterator
                 it(folder, fs::directory_options::skip_permission_denied, error),
             end;
             !error && it != end; it.increment(error)) {
            std::error_code size_error;
            if (it->is_regular_file(size_error) && !it->is_symlink(size_error)) {
                const auto size = it->file_size(size_error);
                total += size_error ? 0 : size;
            }
        }
    } catch (...) {
        // Counted so far is what the list shows.
    }
    return total;
}

}  // namespace vq
