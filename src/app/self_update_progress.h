#pragma once
// The self-update's download on the progress bar: from "立即更新" until the update has ended, a
// small loop reads the installer's progress and shows the download's bytes, with "取消" ending the
// download. The bar goes when the download ends (the package is then checked and installed, too
// quickly for a bar) and when the update ends however it ends.

#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/task_progress.h"
#include "core/timings.h"
#include "update/update_installer.h"

namespace vq {

class SelfUpdateProgress {
public:
    struct Source {
        std::function<UpdateProgress()> progress;  // any thread
        std::function<void()> cancel;              // any thread
    };
    SelfUpdateProgress(TaskProgressBoard& board, Source source, Timings::ms poll);
    ~SelfUpdateProgress();  // stops and joins the loop
    SelfUpdateProgress(const SelfUpdateProgress&) = delete;
    SelfUpdateProgress& operator=(const SelfUpdateProgress&) = delete;

    // Interface thread, right after the update was started: follows it until it ends. A loop
    // still following an update goes on; none is started twice.
    void follow();
    // One look at the installer's progress (the loop's step; tests call it directly). False once
    // the update has ended.
    bool look();

private:
    TaskProgressBoard& board_;
    Source source_;
    Timings::ms poll_;
    std::mutex mutex_;                  // the loop's look against a test's
    TaskProgressBoard::Task download_;  // guarded by mutex_
    std::jthread loop_;                 // interface thread only
};

}  // namespace vq
