#include <windows.h>
// After windows.h:
#include <shobjidl.h>

#include <memory>

#include "ui/taskbar_progress.h"

namespace vq::ui {
namespace {

// The shell's taskbar object, made on the interface thread (where Qt has started COM) at the
// first change; none when the shell offers none (no taskbar, an old shell).
class Taskbar {
public:
    ~Taskbar() {
        if (list_ != nullptr) {
            list_->Release();
        }
    }
    void show(HWND window, const TaskProgress& progress) {
        if (!tried_) {
            tried_ = true;
            ITaskbarList3* list = nullptr;
            if (SUCCEEDED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_ITaskbarList3, reinterpret_cast<void**>(&list)))) {
                if (SUCCEEDED(list->HrInit())) {
                    list_ = list;
                } else {
                    list->Release();
                }
            }
        }
        if (list_ == nullptr || window == nullptr) {
            return;
        }
        if (!progress.running) {
            list_->SetProgressState(window, TBPF_NOPROGRESS);
        } else if (progress.total == 0) {
            list_->SetProgressState(window, TBPF_INDETERMINATE);
        } else {
            list_->SetProgressState(window, TBPF_NORMAL);
            list_->SetProgressValue(window, static_cast<ULONGLONG>(progress_percent(progress)), 100);
        }
    }

private:
    bool tried_ = false;
    ITaskbarList3* list_ = nullptr;
};

}  // namespace

Subscription show_progress_on_taskbar(std::function<void*()> window_handle, TaskProgressBoard& board) {
    auto taskbar = std::make_shared<Taskbar>();
    return board.subscribe([taskbar, window_handle = std::move(window_handle)](const TaskProgress& progress) {
        taskbar->show(static_cast<HWND>(window_handle()), progress);
    });
}

}  // namespace vq::ui
