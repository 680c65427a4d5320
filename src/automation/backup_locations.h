#pragma once
// The backup view's list of backup locations: its text, the add / edit / delete buttons and the
// save logic of the location dialog ("备份位置"). Changes stay in the in-memory configuration
// until its next save. Interface thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "core/view.h"

namespace vq {

// The types the dialog offers, in its order. Only "local" receives backups.
inline const std::vector<std::string> BACKUP_LOCATION_TYPES = {"local", "network", "webdav", "ftp", "sftp"};

// What the location dialog shows or collected.
struct BackupLocationForm {
    std::string type = "local";
    std::string path;
    bool enabled = true;
};

// A dialog to open: its initial values and, when editing, the list index it edits.
struct BackupDialogRequest {
    BackupLocationForm form;
    std::optional<size_t> index;
};

// "{✓|✗} {TYPE}: {path or address}" per location, joined by line breaks.
std::string backup_locations_text(const Json& locations);

class BackupLocations {
public:
    BackupLocations(ConfigStore& config, View& view) : config_(config), view_(view) {}

    // Rewrites the backup view's location text box.
    void refresh_backup_locations_display();
    // "➕ 添加": the dialog for a new location.
    BackupDialogRequest add_backup_location() const;
    // "✏️ 编辑": the dialog on the first entry; with no entries, the warning box and nothing.
    std::optional<BackupDialogRequest> edit_selected_backup_location();
    // "🗑️ 删除": removes the first entry without asking; nothing when the list is empty.
    void delete_selected_backup_location();
    // The dialog's "保存": replaces the entry at `index` while it still exists, else appends.
    void save_backup_location(const BackupLocationForm& form, std::optional<size_t> index);

private:
    ConfigStore& config_;
    View& view_;
};

}  // namespace vq
