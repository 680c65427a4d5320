#pragma once
// Per-action worker threads that are joined, not detached: the program itself never ends them
// (it exits past them), but an owner that is destroyed, as in tests, must not leave a worker
// running on freed state. Workers pause with sleep_for, which the owner's stop_and_join cuts
// short, so that its destruction never waits out a pause.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/interruptible_sleep.h"

namespace vq {

class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads() { stop_and_join(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `work` on a new thread. `work` must not throw.
    void spawn(std::function<void()> work) {
        std::lock_guard lock(mutex_);
        join_finished_locked();
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back(Worker{std::thread([work = std::move(work), done] {
                                      work();
                                      done->store(true);
                                  }),
                                  done});
    }

    // From a worker: pauses; false when stop_and_join cut the pause short.
    bool sleep_for(std::chrono::milliseconds duration) const {
        return sleep_unless_stopped(stop_.get_token(), duration);
    }

    // Wakes pausing workers and joins every worker. The owner calls it first thing in its
    // destructor, while the state the workers use is still there.
    void stop_and_join() {
        stop_.request_stop();
        join_all();
    }

private:
    void join_all() {
        std::list<Worker> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) {
            worker.thread.join();
        }
    }

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void join_finished_locked() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::stop_source stop_;
    std::mutex mutex_;
    std::list<Worker> workers_;  // guarded
};

}  // namespace vq
