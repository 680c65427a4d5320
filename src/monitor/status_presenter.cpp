#include "monitor/status_presenter.h"

#include "core/interruptible_sleep.h"
#include "monitor/status_formatters.h"

namespace vq {
namespace {

// The dashboard's cards in refresh order; false when a text could not be read, which ends the
// refresh there.
bool append_dashboard_labels(const DashboardStatus& shown, std::vector<LabelUpdate>& updates) {
    updates.push_back({LabelKey::Cpu, shown.cpu, std::nullopt});
    updates.push_back({LabelKey::Mem, shown.memory, std::nullopt});
    updates.push_back({LabelKey::Port, shown.port, shown.port_tone});
    updates.push_back({LabelKey::Server, shown.server, shown.server_tone});
    updates.push_back({LabelKey::Players, shown.players, std::nullopt});
    const std::pair<LabelKey, const std::optional<std::string>*> read_from_state[] = {
        {LabelKey::PlayerList, &shown.player_list}, {LabelKey::Phase, &shown.phase},
        {LabelKey::Duration, &shown.duration},      {LabelKey::Milestone, &shown.milestone},
        {LabelKey::TechTier, &shown.tech_tier},
    };
    for (const auto& [key, text] : read_from_state) {
        if (!*text) {
            return false;
        }
        updates.push_back({key, **text, std::nullopt});
    }
    return true;
}

}  // namespace

StatusPresenter::StatusPresenter(const Services& services, const ServerStatus& status)
    : services_(services), status_(status) {}

std::string StatusPresenter::check_port_status() const {
    return json_is_truthy(*status_.server_state()) ? "开启" : "关闭";
}

std::vector<LabelUpdate> StatusPresenter::status_snapshot() const {
    std::vector<LabelUpdate> updates;
    try {
        if (!append_dashboard_labels(read_dashboard_status(status_), updates)) {
            return updates;
        }
        if (next_backup_time_) {
            const auto next = next_backup_time_();
            updates.push_back({LabelKey::NextBackup, next ? format_local(*next, "%Y-%m-%d %H:%M") : "未计划",
                               std::nullopt});
        }
        if (next_start_display_) {
            auto next_start = next_start_display_();
            updates.insert(updates.end(), next_start.begin(), next_start.end());
        }
    } catch (...) {
        // The refresh stops at the failing step; what came before is still shown.
    }
    return updates;
}

void StatusPresenter::_safe_update_status() {
    try {
        services_.view.update_labels(status_snapshot());
    } catch (...) {
        // A refresh that cannot be shown is dropped; the next one comes shortly.
    }
}

void StatusPresenter::update_status_display(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            services_.dispatcher.post([this, alive = std::weak_ptr<int>(alive_)] {
                if (alive.lock()) {
                    _safe_update_status();
                }
            });
        } catch (...) {
            // Posting can only fail when the event loop is gone; the loop carries on regardless.
        }
        if (!sleep_unless_stopped(stop, services_.timings.status_refresh_interval)) {
            return;
        }
    }
}

}  // namespace vq
