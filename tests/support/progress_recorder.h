#pragma once
// A progress board that keeps every value it publishes, in order, told at once on the reporting
// thread with no interval between values: what a progress bar would be given.

#include <mutex>
#include <string>
#include <vector>

#include "core/task_progress.h"
#include "support/test_support.h"

namespace vq::test {

class ProgressRecorder {
public:
    TaskProgressBoard& board() { return board_; }
    std::vector<TaskProgress> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // The running values as "<kind> <stage> <done>/<total>", e.g. "backup 复制文件 2/3".
    std::vector<std::string> steps() const {
        std::vector<std::string> steps;
        for (const auto& p : seen()) {
            if (p.running) {
                steps.push_back(std::string(task_kind_name(p.kind)) + " " + p.stage + " " +
                                std::to_string(p.done) + "/" + std::to_string(p.total));
            }
        }
        return steps;
    }

private:
    InlineDispatcher dispatcher_;
    FakeClock clock_;
    TaskProgressBoard board_{dispatcher_, clock_, std::chrono::milliseconds(0)};
    mutable std::mutex mutex_;
    std::vector<TaskProgress> seen_;
    Subscription subscription_ = board_.subscribe([this](const TaskProgress& p) {
        std::lock_guard lock(mutex_);
        seen_.push_back(p);
    });
};

}  // namespace vq::test
