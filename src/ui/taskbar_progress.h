#pragma once
// The progress of long work on the window's taskbar button: on Windows the button fills as the
// dashboard's bar does (ITaskbarList3), pulses while the amount is unknown and is plain again when
// the work ends. Elsewhere it does nothing.

#include <functional>

#include "core/subscription.h"
#include "core/task_progress.h"

namespace vq::ui {

// `window_handle` gives the top-level window's native handle (an HWND on Windows), asked on the
// interface thread at each change. The button follows the board while the subscription lives.
[[nodiscard]] Subscription show_progress_on_taskbar(std::function<void*()> window_handle,
                                                    TaskProgressBoard& board);

}  // namespace vq::ui
