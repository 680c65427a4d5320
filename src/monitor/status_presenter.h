#pragma once
// Shows the dashboard's status, the backup clock and the timetable in the window's labels. A
// refresh reads one DashboardStatus and turns it into label updates (in a fixed order) on the
// interface thread; the refresh loop posts one every interval.

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/services.h"
#include "monitor/dashboard_status.h"
#include "monitor/server_status.h"

namespace vq {

class StatusPresenter {
public:
    // When the next automatic backup is due; nothing when none is planned.
    using NextBackupTime = std::function<std::optional<Clock::time_point>()>;
    // The timetable's next-start labels (next restart, countdown).
    using NextStartDisplay = std::function<std::vector<LabelUpdate>()>;

    StatusPresenter(const Services& services, const ServerStatus& status);

    // Interface thread. Unset sources leave their labels alone.
    void set_next_backup_time(NextBackupTime source) { next_backup_time_ = std::move(source); }
    void set_next_start_display(NextStartDisplay source) { next_start_display_ = std::move(source); }

    // Every label's new text and tone in refresh order. The first step that fails (a state
    // field of an unexpected kind) ends the list, so later labels keep their texts.
    std::vector<LabelUpdate> status_snapshot() const;
    // Interface thread: one refresh of the labels. Never throws.
    void _safe_update_status();
    // The refresh loop: posts _safe_update_status every interval until `stop` is requested.
    void update_status_display(std::stop_token stop);

    // "开启" while the last query had an answer with a state, else "关闭".
    std::string check_port_status() const;

private:
    const Services services_;
    const ServerStatus& status_;
    NextBackupTime next_backup_time_;
    NextStartDisplay next_start_display_;
    // Refreshes still queued on the dispatcher when the presenter goes (in tests) do nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vq
