#pragma once
// What the self-update shares between the interface thread and its workers: the program's
// version (replaced in memory by an install), and what the last check learnt. Each value is
// read and replaced whole under one small lock.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/maintenance_hold.h"
#include "core/services.h"
#include "update/changelogs.h"
#include "update/package_install.h"
#include "update/release_metadata.h"
#include "update/update_source.h"

namespace vq {

inline constexpr std::string_view LOCAL_HISTORY_FILE = "update_history.txt";
inline constexpr std::string_view UPDATE_ZIP_NAME = "update_package.zip";

class UpdateState {
public:
    explicit UpdateState(std::string local_version) : local_version_(std::move(local_version)) {}

    std::string local_version() const { return read(local_version_); }
    void set_local_version(std::string version) { write(local_version_, std::move(version)); }

    std::string latest_changelog() const { return read(latest_changelog_); }
    void set_latest_changelog(std::string text) { write(latest_changelog_, std::move(text)); }
    OrderedTextMap all_remote_changelogs() const { return read(all_remote_changelogs_); }
    void set_all_remote_changelogs(OrderedTextMap map) { write(all_remote_changelogs_, std::move(map)); }
    OrderedTextMap local_update_history() const { return read(local_update_history_); }
    void set_local_update_history(OrderedTextMap map) { write(local_update_history_, std::move(map)); }
    // The newer release the last check found, its metadata verified: the only one "立即更新"
    // installs.
    std::optional<ReleaseMetadata> offered_release() const { return read(offered_release_); }
    void set_offered_release(std::optional<ReleaseMetadata> release) {
        write(offered_release_, std::move(release));
    }

private:
    template <typename T>
    T read(const T& field) const {
        std::lock_guard lock(mutex_);
        return field;
    }
    template <typename T>
    void write(T& field, T value) {
        std::lock_guard lock(mutex_);
        field = std::move(value);
    }

    mutable std::mutex mutex_;
    std::string local_version_;
    std::string latest_changelog_;
    OrderedTextMap all_remote_changelogs_;
    OrderedTextMap local_update_history_;
    std::optional<ReleaseMetadata> offered_release_;
};

// What the update check and the install use of the rest of the program, besides the services.
struct SelfUpdateContext {
    UpdateSource source;
    // Holds the history file and the download folder, and is the install target: the folder of
    // the executable and of server_config.json, whatever the working folder is.
    std::filesystem::path program_dir;
    // A worker: the game server owner's lease for the install ("stopped and held"): stops the
    // server with a save when it runs (`stopped` then set) and returns once it is down. While it
    // lasts nothing starts the server; when it ends the owner returns the server to its desired
    // state. Empty: there is no server to stop.
    std::function<MaintenanceHold(bool& stopped)> take_lease;
    // Starts the freshly installed program after a successful install; the program then ends.
    std::function<void()> relaunch;
    // Keeps every start of the game server away while the install runs: the server's stop comes
    // first, and nothing (a crash restart, the timetable, the web end) may start it meanwhile.
    std::function<MaintenanceHold()> take_maintenance_hold;
    // The running program's executable; empty: the process's own. Its place tells a flat install
    // from one with versions side by side (platform/version_layout.h).
    std::filesystem::path program_file{};
};

}  // namespace vq
