#include "core/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>

namespace vq {
namespace {

using namespace std::chrono_literals;

TEST(WorkerThreadsTest, APauseRunsOutWhenNobodyStops) {
    WorkerThreads workers;
    EXPECT_TRUE(workers.sleep_for(1ms));
}

TEST(WorkerThreadsTest, StopAndJoinCutsALongPauseShortAndTheWorkerSeesIt) {
    std::atomic<int> result{-1};
    {
        WorkerThreads workers;
        workers.spawn([&] { result = workers.sleep_for(1h) ? 1 : 0; });
        // Leaving the block stops and joins; without the wake-up it would wait an hour.
    }
    EXPECT_EQ(result, 0);
}

TEST(WorkerThreadsTest, AfterAStopEveryPauseEndsAtOnce) {
    WorkerThreads workers;
    workers.stop_and_join();
    EXPECT_FALSE(workers.sleep_for(1h));
}

}  // namespace
}  // namespace vq
