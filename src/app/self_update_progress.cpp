#include "app/self_update_progress.h"

#include "core/interruptible_sleep.h"

namespace vq {

SelfUpdateProgress::SelfUpdateProgress(TaskProgressBoard& board, Source source, Timings::ms poll)
    : board_(board), source_(std::move(source)), poll_(poll) {}

SelfUpdateProgress::~SelfUpdateProgress() {
    if (loop_.joinable()) {
        loop_.request_stop();
        loop_.join();
    }
    std::lock_guard lock(mutex_);
    download_.end();
}

void SelfUpdateProgress::follow() {
    if (loop_.joinable()) {
        if (!loop_.get_stop_token().stop_requested() && look()) {
            return;  // the loop is following a running update
        }
        loop_.request_stop();
        loop_.join();
    }
    loop_ = std::jthread([this](std::stop_token stop) {
        while (look() && sleep_unless_stopped(stop, poll_)) {
        }
        std::lock_guard lock(mutex_);
        download_.end();
    });
}

bool SelfUpdateProgress::look() {
    const UpdateProgress progress = source_.progress();
    std::lock_guard lock(mutex_);
    if (!progress.running || !progress.downloading) {
        download_.end();
        return progress.running;
    }
    if (!download_.active()) {
        download_ = board_.begin(TaskKind::SelfUpdateDownload, ProgressUnit::Bytes, "下载", source_.cancel);
    }
    download_.report("下载", progress.received, progress.expected);
    return true;
}

}  // namespace vq
