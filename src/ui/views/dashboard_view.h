#pragma once
// The dashboard: metric cards, online players, quick actions, layout and appearance selectors,
// the web control end's card, the automation state and the live log.

class QVBoxLayout;

namespace vq {
class VelquarryServerController;
}

namespace vq::ui {

struct WidgetRegistry;

// Number of activity-log lines a freshly built log box shows.
inline constexpr int LOG_BOX_INITIAL_LINES = 100;

void build_dashboard_view(QVBoxLayout* view_layout, VelquarryServerController& controller,
                          WidgetRegistry& registry);

}  // namespace vq::ui
