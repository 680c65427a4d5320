#pragma once
// The about view: the program's name and version, the newest version on the update server, the
// update check button, and who makes the program and where to reach them.

class QVBoxLayout;

#include <string>

namespace vq {
class UpdateChecker;
class UpdateInstaller;
}  // namespace vq

namespace vq::ui {

struct WidgetRegistry;

// Who makes the program; shown in the about view.
namespace about {
inline constexpr const char* AUTHOR = "Velquarry 开发组";
inline constexpr const char* WEBSITE_TEXT = "velquarry.example";
inline constexpr const char* WEBSITE_URL = "https://velquarry.example/";
inline constexpr const char* FEEDBACK_GROUP = "88990011";
inline constexpr const char* FEEDBACK_GROUP_URL = "https://velquarry.example/feedback";
}  // namespace about

// `version`: the program's own; the check button asks `checker`, and stays off while it or
// `installer` is at work.
void build_about_view(QVBoxLayout* view_layout, const std::string& version, UpdateChecker& checker,
                      const UpdateInstaller& installer, WidgetRegistry& registry);

// Opens an address in the default browser; a failure is ignored.
void _open_url(const char* address);

}  // namespace vq::ui
