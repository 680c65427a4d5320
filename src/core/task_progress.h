#pragma once
// Where the long work under way stands, for the progress bars of the window and the web page: one
// published value (kind of work, stage, done of total, whether it can be cancelled). The work
// begins a task, reports as it goes and ends it; the value is cleared when the task ends, however
// it ends. Reports come as often as the work likes: the published value changes at most once per
// interval (a change of stage and the last step are never held back), so a fast copy or download
// neither floods the interface nor the page's status.
//
// When several tasks run at once the one begun last is shown; when it ends, the one before it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/dispatcher.h"
#include "core/observable.h"

namespace vq {

enum class TaskKind { Install, Update, Validate, SelfUpdateDownload, Backup, Restore };
// What done and total count.
enum class ProgressUnit { Bytes, Files };

struct TaskProgress {
    bool running = false;
    TaskKind kind = TaskKind::Install;
    ProgressUnit unit = ProgressUnit::Bytes;
    std::string stage;        // "下载", "校验", "复制文件", ...
    std::uint64_t done = 0;   // never more than total when total is known
    std::uint64_t total = 0;  // 0: not known yet
    bool can_cancel = false;
    bool operator==(const TaskProgress&) const = default;
};

// Stable lower-case names ("install", "self_update", ...) for the web page and logs.
std::string_view task_kind_name(TaskKind kind);
// The task's caption on the bar ("安装服务器", "校验服务器文件", ...).
std::string_view task_kind_text(TaskKind kind);
std::string_view progress_unit_name(ProgressUnit unit);
// Whole percent of done of total, 0 to 100; 0 while the total is not known.
int progress_percent(const TaskProgress& progress);
// "1.2 GB / 3.4 GB" for bytes, "12 / 40 个文件" for files; only done while the total is unknown.
std::string progress_amount_text(const TaskProgress& progress);

class TaskProgressBoard {
public:
    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{100};

    TaskProgressBoard(Dispatcher& dispatcher, const Clock& clock,
                      std::chrono::milliseconds interval = DEFAULT_INTERVAL);
    TaskProgressBoard(const TaskProgressBoard&) = delete;
    TaskProgressBoard& operator=(const TaskProgressBoard&) = delete;

    // One piece of work's reports. Ends its task when it goes; move-only. Any thread, but one
    // thread at a time per task.
    class Task {
    public:
        Task() = default;
        ~Task() { end(); }
        Task(Task&& other) noexcept : board_(other.board_), id_(other.id_) { other.board_ = nullptr; }
        Task& operator=(Task&& other) noexcept;
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;

        // Where the work stands now; done is capped at a known total.
        void report(std::string_view stage, std::uint64_t done, std::uint64_t total);
        // Clears the task from the board (the next task shown, or nothing).
        void end() noexcept;
        bool active() const { return board_ != nullptr; }

    private:
        friend class TaskProgressBoard;
        Task(TaskProgressBoard* board, std::uint64_t id) : board_(board), id_(id) {}
        TaskProgressBoard* board_ = nullptr;
        std::uint64_t id_ = 0;
    };

    // Begins a task; `cancel`, when given, is what "取消" does (it must be callable from the
    // interface thread while the task lives).
    [[nodiscard]] Task begin(TaskKind kind, ProgressUnit unit, std::string stage = {},
                             std::function<void()> cancel = {});

    // The published value: read from any thread, subscribed on the interface thread.
    TaskProgress current() const { return published_.get(); }
    [[nodiscard]] Subscription subscribe(std::function<void(const TaskProgress&)> callback) {
        return published_.subscribe(std::move(callback));
    }
    // Cancels the task shown when it can be cancelled; false when there is nothing to cancel.
    bool cancel_shown();

private:
    struct Entry {
        std::uint64_t id;
        TaskProgress progress;
        std::function<void()> cancel;
    };
    void report(std::uint64_t id, std::string_view stage, std::uint64_t done, std::uint64_t total);
    void end(std::uint64_t id);
    // Publishes the last begun task's value (or nothing); with `force` false only when the
    // interval since the last publication has passed. Under mutex_.
    void publish_locked(bool force);

    const Clock& clock_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::vector<Entry> tasks_;  // guarded by mutex_, in the order begun
    std::uint64_t next_id_ = 1;
    Clock::time_point last_publication_{};
    bool published_once_ = false;
    Observable<TaskProgress> published_;
};

}  // namespace vq
