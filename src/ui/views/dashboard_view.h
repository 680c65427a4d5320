#pragma once
// The dashboard: metric cards, online players, the trend chart, quick actions, layout and appearance
// selectors, the web control end's card, the automation state and the live log.

class QVBoxLayout;

namespace vq {
class VelquarryServerController;
}

namespace vq::ui {

struct WidgetRegistry;

// Number of activity-log lines a freshly built log box shows.
inline constexpr int LOG_BOX_INITIAL_LINES = 100;
// Most lines the log box holds; older ones are dropped, so that a server that logs for days
// does not grow the program's memory without end.
inline constexpr int LOG_BOX_MAX_LINES = 5000;

void build_dashboard_view(QVBoxLayout* view_layout, VelquarryServerController& controller,
                          WidgetRegistry& registry);

}  // namespace vq::ui
