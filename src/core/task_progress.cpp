#include "core/task_progress.h"

#include <algorithm>
#include <utility>

#include "core/size_text.h"

namespace vq {

std::string_view task_kind_name(TaskKind kind) {
    switch (kind) {
        case TaskKind::Install:
            return "install";
        case TaskKind::Update:
            return "update";
        case TaskKind::Validate:
            return "validate";
        case TaskKind::SelfUpdateDownload:
            return "self_update";
        case TaskKind::Backup:
            return "backup";
        case TaskKind::Restore:
            return "restore";
    }
    return "install";
}

std::string_view task_kind_text(TaskKind kind) {
    switch (kind) {
        case TaskKind::Install:
            return "安装服务器";
        case TaskKind::Update:
            return "更新服务器";
        case TaskKind::Validate:
            return "校验服务器文件";
        case TaskKind::SelfUpdateDownload:
            return "下载程序更新";
        case TaskKind::Backup:
            return "备份存档";
        case TaskKind::Restore:
            return "恢复备份";
    }
    return "";
}

std::string_view progress_unit_name(ProgressUnit unit) {
    return unit == ProgressUnit::Files ? "files" : "bytes";
}

int progress_percent(const TaskProgress& progress) {
    if (progress.total == 0) {
        return 0;
    }
    const auto done = std::min(progress.done, progress.total);
    // In long double: done * 100 could overflow for totals near the top of the range.
    return static_cast<int>(static_cast<long double>(done) * 100 / static_cast<long double>(progress.total));
}

std::string progress_amount_text(const TaskProgress& progress) {
    if (progress.unit == ProgressUnit::Files) {
        const std::string done = std::to_string(progress.done);
        return (progress.total == 0 ? done : done + " / " + std::to_string(progress.total)) + " 个文件";
    }
    const std::string done = size_text(progress.done);
    return progress.total == 0 ? done : done + " / " + size_text(progress.total);
}

TaskProgressBoard::TaskProgressBoard(Dispatcher& dispatcher, const Clock& clock,
                                     std::chrono::milliseconds interval)
    : clock_(clock), interval_(interval), published_(dispatcher) {}

TaskProgressBoard::Task& TaskProgressBoard::Task::operator=(Task&& other) noexcept {
    if (this != &other) {
        end();
        board_ = std::exchange(other.board_, nullptr);
        id_ = other.id_;
    }
    return *this;
}

void TaskProgressBoard::Task::report(std::string_view stage, std::uint64_t done, std::uint64_t total) {
    if (board_ != nullptr) {
        board_->report(id_, stage, done, total);
    }
}

void TaskProgressBoard::Task::end() noexcept {
    if (board_ != nullptr) {
        std::exchange(board_, nullptr)->end(id_);
    }
}

TaskProgressBoard::Task TaskProgressBoard::begin(TaskKind kind, ProgressUnit unit, std::string stage,
                                                 std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    TaskProgress progress;
    progress.running = true;
    progress.kind = kind;
    progress.unit = unit;
    progress.stage = std::move(stage);
    progress.can_cancel = static_cast<bool>(cancel);
    tasks_.push_back({id, std::move(progress), std::move(cancel)});
    publish_locked(true);
    return Task(this, id);
}

void TaskProgressBoard::report(std::uint64_t id, std::string_view stage, std::uint64_t done,
                               std::uint64_t total) {
    std::lock_guard lock(mutex_);
    const auto entry =
        std::find_if(tasks_.begin(), tasks_.end(), [id](const Entry& e) { return e.id == id; });
    if (entry == tasks_.end()) {
        return;
    }
    TaskProgress& progress = entry->progress;
    const bool new_stage = progress.stage != stage;
    progress.stage = std::string(stage);
    progress.total = total;
    progress.done = total == 0 ? done : std::min(done, total);
    if (entry->id != tasks_.back().id) {
        return;  // kept for when the tasks begun after it have ended
    }
    // A new stage and the last step go out at once; the steps between at most once per interval.
    publish_locked(new_stage || (total != 0 && progress.done == total));
}

void TaskProgressBoard::end(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto entry =
        std::find_if(tasks_.begin(), tasks_.end(), [id](const Entry& e) { return e.id == id; });
    if (entry == tasks_.end()) {
        return;
    }
    const bool shown = entry->id == tasks_.back().id;
    tasks_.erase(entry);
    if (shown) {
        publish_locked(true);
    }
}

bool TaskProgressBoard::cancel_shown() {
    std::function<void()> cancel;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty() || !tasks_.back().cancel) {
            return false;
        }
        cancel = tasks_.back().cancel;
    }
    cancel();  // outside the lock: the work it stops may report or end on the way
    return true;
}

void TaskProgressBoard::publish_locked(bool force) {
    const auto now = clock_.now();
    // A clock set back counts as the interval having passed.
    const bool due = !published_once_ || now < last_publication_ || now - last_publication_ >= interval_;
    if (!force && !due) {
        return;
    }
    published_once_ = true;
    last_publication_ = now;
    published_.set(tasks_.empty() ? TaskProgress{} : tasks_.back().progress);
}

}  // namespace vq
