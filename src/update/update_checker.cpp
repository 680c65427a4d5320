/*
 * Carries an update check from the button or the start-up call to a dialog.
 * check_controller_update starts a worker, where run_check first gets a verified answer from
 * check_remote_version and then, if there is something to show, loads the change logs. Results the
 * dialogs and the installer need are kept in the shared UpdateState, which must be filled before
 * update_dialog reads it. Network and metadata failures become return values or fallback texts, so
 * the worker has one path for each outcome.
 */
#include "update/update_checker.h"

#include "core/clock.h"
#include "net/bounded_json.h"
#include "net/download_to_file.h"
#include "update/release_metadata.h"
#include "update/version.h"

namespace vq {
namespace {

net::GetOptions query_options(const Timings& timings) {
    net::GetOptions options;
    options.connect_timeout = timings.update_query_timeout;
    options.read_timeout = timings.update_query_timeout;
    return options;
}

}  // namespace

UpdateChecker::UpdateChecker(const Services& services, SelfUpdateContext& context, UpdateState& state,
                             std::function<void(const std::string&)> start_update)
    : services_(services), context_(context), state_(state), start_update_(std::move(start_update)) {}

UpdateChecker::~UpdateChecker() {
    workers_.stop_and_join();
}

std::filesystem::path UpdateChecker::history_file() const {
    return context_.program_dir / LOCAL_HISTORY_FILE;
}

// Download and parse errors, including an answer above max_bytes, pass to the caller, and each
// caller decides what they mean.
nlohmann::ordered_json UpdateChecker::fetch_json(const std::string& url, size_t max_bytes) const {
    return net::parse_bounded_json(net::fetch_to_memory(url, max_bytes, query_options(services_.timings)));
}

void UpdateChecker::set_remote_label(const std::string& text) {
    // The text is captured by copy because callers pass temporaries that are gone when the task
    // runs.
    services_.dispatcher.post([this, text] {
        services_.view.update_labels({{LabelKey::RemoteVersion, text, std::nullopt}});
    });
}

std::filesystem::path UpdateChecker::serial_file() const {
    return context_.program_dir / RELEASE_SERIAL_FILE;
}

// The result has three shapes: a refusal with no version, a version with no refusal, or neither
// when the query failed. `newer` is true only together with a version, which run_check relies on
// when it dereferences it.
UpdateChecker::RemoteVersion UpdateChecker::check_remote_version() {
    try {
        // Tested before the first request, so a base address that is not allowed is never
        // contacted.
        if (!is_allowed_update_base(context_.source.base_url)) {
            throw MetadataRefused("更新服务器地址必须使用 https: " + context_.source.base_url);
        }
        nlohmann::ordered_json document;
        try {
            document = fetch_json(context_.source.version_url(), MAX_VERSION_ANSWER_BYTES);
        } catch (const net::DownloadTooLarge&) {
            // Turned into a refusal so that the user learns the reason; the general handler below
            // would report it as a failed query.
            throw MetadataRefused("更新信息过大（超过 " + std::to_string(MAX_VERSION_ANSWER_BYTES) +
                                  " 字节）");
        }
        if (!document.is_object()) {
            // Thrown ahead of verify_release_metadata, which would refuse the same document, so an
            // answer such as [] counts as a failed query and not as refused metadata.
            throw std::runtime_error("version.json 不是对象");
        }
        // Channel and platform keep their defaults: the stable channel and the platform of this
        // build.
        MetadataExpectations expected;
        expected.key = context_.source.publisher_key;
        expected.highest_serial = read_highest_serial(serial_file());
        expected.now = services_.clock.now();
        const ReleaseMetadata release = verify_release_metadata(document, expected);
        try {
            // Stored only after verification; otherwise a forged document with a huge serial could
            // raise the floor and shut out real releases. It is stored even when the version is
            // not newer.
            store_highest_serial(serial_file(), release.serial);
        } catch (const std::exception& e) {
            // The check goes on with the verified release; only the floor for later checks stays
            // where it was.
            services_.log.log_message(std::string("⚠️ 无法保存更新信息序号: ") + e.what());
        }
        set_remote_label("最新: " + release.version);
        const bool newer =
            is_newer_version(parse_version(release.version), parse_version(state_.local_version()));
        if (newer) {
            // The installer takes the package's size and digest from this release and refuses to
            // download when its version differs from the one the user chose.
            state_.set_offered_release(release);
        }
        return {newer, release.version, std::nullopt};
    } catch (const MetadataRefused& e) {
        // MetadataRefused is a std::runtime_error, so its handler has to stay above the general
        // one, which drops the reason.
        set_remote_label("检查失败");
        return {false, std::nullopt, std::string(e.what())};
    } catch (const std::exception&) {
        set_remote_label("检查失败");
        return {false, std::nullopt, std::nullopt};
    }
}

std::string UpdateChecker::fetch_changelog(const std::string& version) {
    try {
        return changelog_for_version(fetch_json(context_.source.changelog_url(), MAX_CHANGELOG_ANSWER_BYTES),
                                     version);
    } catch (const std::exception&) {
        // A missing change log does not hold up the update; this text takes its place in the
        // dialog.
        return std::string(CHANGELOG_UNAVAILABLE);
    }
}

// Downloads the change log document anew, apart from fetch_changelog. On failure the empty map
// leaves the dialog with the local history alone.
OrderedTextMap UpdateChecker::fetch_all_changelogs() {
    try {
        return version_changelogs(fetch_json(context_.source.changelog_url(), MAX_CHANGELOG_ANSWER_BYTES));
    } catch (const std::exception&) {
        return {};
    }
}

OrderedTextMap UpdateChecker::load_local_update_history() const {
    // The vq:: is needed: the plain name would find this member function, which takes no argument.
    return vq::load_local_update_history(history_file());
}

// The installer calls this once the new files are in place. An exception from here would reach its
// error handler and show a finished install as failed.
void UpdateChecker::save_update_log(const std::string& version, const std::string& changelog) {
    try {
        append_update_history(history_file(), version, changelog,
                              format_local(services_.clock.now(), "%Y-%m-%d %H:%M:%S"));
    } catch (const std::exception& e) {
        services_.log.log_message(std::string("保存更新日志失败：") + e.what());
    }
}

void UpdateChecker::check_controller_update(bool silent) {
    services_.view.set_button_state(ButtonKey::CheckUpdate, false);
    // A silent check leaves the label alone until the answer comes; check_remote_version then sets
    // it in both cases.
    if (!silent) {
        services_.view.update_labels({{LabelKey::RemoteVersion, "检查中...", std::nullopt}});
    }
    services_.log.log_message("检查管理器更新...");
    // Counted before the worker exists, so version_query_running() is already true when this call
    // returns.
    ++queries_running_;
    workers_.spawn([this, silent] { run_check(silent); });
}

void UpdateChecker::publish(ProgramEventKind kind, std::string detail) {
    // Loaded once, so the pointer tested is the pointer used.
    if (ProgramEvents* events = events_.load()) {
        events->publish({kind, services_.clock.now(), std::move(detail)});
    }
}

void UpdateChecker::run_check(bool silent) {
    const auto [newer, remote, refusal] = check_remote_version();
    // The query counts as finished once the version answer is in; change logs fetched further down
    // are not part of it.
    services_.dispatcher.post([this] {
        --queries_running_;
        services_.view.set_button_state(ButtonKey::CheckUpdate, true);
    });
    if (refusal) {
        // Refused metadata leads nowhere: no change log, no package, never "已是最新版本".
        services_.log.log_message("⚠️ " + *refusal);
        if (!silent) {
            services_.dispatcher.post([this, text = *refusal] {
                services_.view.show_message(MessageKind::Warning, "检查更新", text);
            });
        }
        return;
    }
    if (newer) {
        // Published before the change logs are fetched, so the event does not wait for those
        // downloads.
        publish(ProgramEventKind::UpdateFound, *remote);
        // These must be set before the post below: its capture calls update_dialog on this worker,
        // and that reads all three from state_.
        state_.set_latest_changelog(fetch_changelog(*remote));
        state_.set_all_remote_changelogs(fetch_all_changelogs());
        state_.set_local_update_history(load_local_update_history());
        services_.dispatcher.post([this, dialog = update_dialog(*remote, false, std::nullopt)] {
            services_.view.show_update_dialog(dialog);
        });
        return;
    }
    // From here on there is only "up to date" or "no connection" to tell, and a silent check shows
    // neither.
    if (silent) {
        return;
    }
    // The server answered, but with nothing newer. Its version can differ from the local one, so
    // the dialog names both. The latest change log is not fetched, as this dialog does not show
    // it.
    if (remote && !remote->empty()) {
        state_.set_all_remote_changelogs(fetch_all_changelogs());
        state_.set_local_update_history(load_local_update_history());
        services_.dispatcher.post([this, dialog = update_dialog(std::nullopt, true, *remote)] {
            services_.view.show_update_dialog(dialog);
        });
        return;
    }
    services_.dispatcher.post([this] {
        services_.view.show_message(MessageKind::Warning, "检查更新", "无法连接到更新服务器，请检查网络连接");
    });
}

void UpdateChecker::_show_update_dialog(const std::optional<std::string>& version, bool is_latest,
                                        const std::optional<std::string>& remote_version) {
    services_.view.show_update_dialog(update_dialog(version, is_latest, remote_version));
}

UpdateDialog UpdateChecker::update_dialog(const std::optional<std::string>& version, bool is_latest,
                                          const std::optional<std::string>& remote_version) {
    // Works from what state_ holds at this moment and fetches nothing.
    const OrderedTextMap merged =
        merge_changelogs(state_.local_update_history(), state_.all_remote_changelogs());
    const std::string current = state_.local_version();
    UpdateDialog dialog;
    dialog.new_version = !is_latest;
    dialog.history_text = history_dialog_text(merged, current);
    if (is_latest) {
        dialog.title = "检查更新";
        dialog.heading = "✅ 当前已是最新版本 " + current;
        if (remote_version) {
            dialog.heading += "\n远程版本: " + *remote_version;
        }
    } else {
        const std::string shown = version.value_or("");
        dialog.title = "新版本 " + shown;
        dialog.heading = "📦 发现新版本 " + shown + "（当前: " + current + "）";
        const std::string latest = state_.latest_changelog();
        const std::string* entry = merged.find(shown);
        // The merged history comes first, then the text fetch_changelog left, which may be its
        // failure text, and last the fixed note. The entry points into `merged`, so it is copied
        // before that map goes.
        dialog.changelog = entry != nullptr ? *entry : !latest.empty() ? latest : std::string(NO_CHANGELOG);
        // Without a version there is nothing to install, and start_update stays empty. The version
        // is captured by value because the dialog outlives this call.
        if (!shown.empty()) {
            dialog.start_update = [this, shown] { start_update_(shown); };
        }
    }
    return dialog;
}

}  // namespace vq
