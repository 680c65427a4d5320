#pragma once
// Asking the update server whether a newer version exists, fetching the change logs, the local
// update history, and the new-version, up-to-date and history dialogs. A check runs on a worker
// of its own; everything it shows is posted to the interface thread.

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include "core/program_event.h"
#include "core/worker_threads.h"
#include "update/update_state.h"

namespace vq {

inline constexpr size_t MAX_VERSION_ANSWER_BYTES = 64 * 1024;
inline constexpr size_t MAX_CHANGELOG_ANSWER_BYTES = 4 * 1024 * 1024;

class UpdateChecker {
public:
    // `start_update` is "立即更新": it receives the new version.
    UpdateChecker(const Services& services, SelfUpdateContext& context, UpdateState& state,
                  std::function<void(const std::string&)> start_update);
    ~UpdateChecker();

    // From the interface thread: the start-up check (silent) or the About view's button.
    void check_controller_update(bool silent);
    // Once, before the first check: a newer version found is published there (UpdateFound, with
    // the version), whether the check is silent or not, and the installer's outcome
    // (ProgramUpdated) through publish().
    void publish_events_to(ProgramEvents& events) { events_ = &events; }
    // Any thread: an event of the program's self-update, stamped now; nowhere before
    // publish_events_to.
    void publish(ProgramEventKind kind, std::string detail);

    // On a worker. Whether the server offers a newer release, its version text (nothing when
    // the query failed), and why its metadata was refused, if it was.
    struct RemoteVersion {
        bool newer = false;
        std::optional<std::string> version;
        std::optional<std::string> refusal;
    };
    RemoteVersion check_remote_version();
    std::string fetch_changelog(const std::string& version);
    OrderedTextMap fetch_all_changelogs();
    OrderedTextMap load_local_update_history() const;
    // Appends the history entry; a failure is logged and not raised.
    void save_update_log(const std::string& version, const std::string& changelog);

    // Interface thread. `is_latest` false: the new-version dialog for `version`; true: the
    // up-to-date dialog naming the server's `remote_version`.
    void _show_update_dialog(const std::optional<std::string>& version, bool is_latest,
                             const std::optional<std::string>& remote_version);
    // Any thread: that dialog's content. The merge and the sorted history text grow with the
    // number of versions, so the check's worker makes them, not the interface thread.
    UpdateDialog update_dialog(const std::optional<std::string>& version, bool is_latest,
                               const std::optional<std::string>& remote_version);

    std::filesystem::path history_file() const;
    std::filesystem::path serial_file() const;
    // Version queries under way (the check button is disabled meanwhile).
    bool version_query_running() const { return queries_running_.load() != 0; }

private:
    void run_check(bool silent);
    void set_remote_label(const std::string& text);
    nlohmann::ordered_json fetch_json(const std::string& url, size_t max_bytes) const;

    const Services services_;
    SelfUpdateContext& context_;
    UpdateState& state_;
    std::function<void(const std::string&)> start_update_;
    std::atomic<int> queries_running_{0};
    std::atomic<ProgramEvents*> events_{nullptr};
    WorkerThreads workers_;  // last: joined before the rest goes
};

}  // namespace vq
