#pragma once
// The three settings views: server configuration, automation and backups. Their fields are bound
// to the form variables, so edits survive view switches and rebuilds until "保存" stores them.

class QVBoxLayout;

namespace vq {
class VelquarryServerController;
}

namespace vq::ui {

struct WidgetRegistry;

void build_config_view(QVBoxLayout* view_layout, VelquarryServerController& controller);
void build_automation_view(QVBoxLayout* view_layout, VelquarryServerController& controller);
void build_backup_view(QVBoxLayout* view_layout, VelquarryServerController& controller,
                       WidgetRegistry& registry);

}  // namespace vq::ui
