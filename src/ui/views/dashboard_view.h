#pragma once
// The dashboard: metric cards, online players, the trend chart, quick actions, layout and appearance
// selectors, the web control end's card, the automation state and the live log.

#include <functional>
#include <string>

class QVBoxLayout;

namespace vq {
class ActivityLog;
class BackupManager;
class ConfigStore;
class HistoryRecorder;
class ServerInstallation;
class TaskProgressBoard;
class ThemeEngine;
class WebHost;
}  // namespace vq

namespace vq::ui {

struct WidgetRegistry;

// What the dashboard shows and what its buttons and selectors work on.
struct DashboardParts {
    const ThemeEngine& theme;
    const ConfigStore& config;
    ActivityLog& log;  // the log box's first lines
    ServerInstallation& installation;
    BackupManager& backups;
    WebHost& web_host;
    HistoryRecorder& history;     // the trend card's charts
    TaskProgressBoard& progress;  // the bar of the long work under way
    std::function<void(const std::string& layout_key)> switch_layout;
    std::function<void(const std::string& mode)> switch_appearance;
    std::function<void()> open_save_directory;
};

// Number of activity-log lines a freshly built log box shows.
inline constexpr int LOG_BOX_INITIAL_LINES = 100;
// Most lines the log box holds; older ones are dropped, so that a server that logs for days
// does not grow the program's memory without end.
inline constexpr int LOG_BOX_MAX_LINES = 5000;

// The concerns must outlive the view; the commands are copied.
void build_dashboard_view(QVBoxLayout* view_layout, const DashboardParts& parts, WidgetRegistry& registry);

}  // namespace vq::ui
