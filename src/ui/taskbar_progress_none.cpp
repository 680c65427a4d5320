#include "ui/taskbar_progress.h"

namespace vq::ui {

// No taskbar progress outside Windows: the dashboard's bar shows it.
Subscription show_progress_on_taskbar(std::function<void*()>, TaskProgressBoard&) {
    return {};
}

}  // namespace vq::ui
