/*
 * Checks how the installer's states turn into a bar on the progress board. A test writes a state
 * with set(), and the source callback reads it back under the same mutex. The first test calls
 * look() by hand, so each state is seen in a fixed order; the second lets follow() poll in the
 * background and waits with eventually() for the board to catch up. The recorder keeps the steps
 * as well as the current bar.
 */
#include "app/self_update_progress.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/progress_recorder.h"

namespace vq {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// True once `done` holds, looking every millisecond for at most 20 s.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    // Asks once more after the loop, so done must stay true once it has held.
    return done();
}

class SelfUpdateProgressTest : public ::testing::Test {
protected:
    void set(UpdateProgress p) {
        std::lock_guard lock(mutex);
        installer = p;
    }

    test::ProgressRecorder recorder;
    std::mutex mutex;
    UpdateProgress installer;  // what the installer says, guarded by mutex
    std::atomic<int> cancelled{0};
    // Declared last so that it is destroyed first: its callbacks use mutex, installer and
    // cancelled, which must outlive a loop that is still following.
    SelfUpdateProgress progress{recorder.board(),
                                SelfUpdateProgress::Source{[this] {
                                                               std::lock_guard lock(mutex);
                                                               return installer;
                                                           },
                                                           [this] { ++cancelled; }},
                                1ms};
};

TEST_F(SelfUpdateProgressTest, TheDownloadsBytesShowWithCancelAndGoWhenTheDownloadEnds) {
    set({true, false, 0, 0});  // started, not yet downloading
    // The result tells whether the update goes on, not whether a bar shows.
    EXPECT_TRUE(progress.look());
    EXPECT_FALSE(recorder.board().current().running);
    set({true, true, 0, 4096});
    progress.look();
    set({true, true, 1024, 4096});
    progress.look();
    const TaskProgress shown = recorder.board().current();
    EXPECT_EQ(shown.kind, TaskKind::SelfUpdateDownload);
    EXPECT_TRUE(shown.can_cancel);
    EXPECT_EQ(progress_percent(shown), 25);
    EXPECT_TRUE(recorder.board().cancel_shown());
    EXPECT_EQ(cancelled, 1);

    set({true, false, 4096, 4096});  // checking and installing: no bar
    EXPECT_TRUE(progress.look());
    EXPECT_FALSE(recorder.board().current().running);
    set({false, false, 0, 0});
    EXPECT_FALSE(progress.look());
    // The first look at a download gives two steps, 0/0 and then 0/4096; its end adds none.
    EXPECT_THAT(recorder.steps(),
                ElementsAre("self_update 下载 0/0", "self_update 下载 0/4096", "self_update 下载 1024/4096"));
}

TEST_F(SelfUpdateProgressTest, TheLoopFollowsTheUpdateToItsEndAndClearsTheBar) {
    set({true, true, 10, 100});
    progress.follow();
    // Each state has to reach the board before the next is set, or the loop could miss it.
    ASSERT_TRUE(eventually([&] { return recorder.board().current().done == 10; }));
    set({true, true, 60, 100});
    ASSERT_TRUE(eventually([&] { return recorder.board().current().done == 60; }));
    set({false, false, 0, 0});  // failed or cancelled: the bar goes
    ASSERT_TRUE(eventually([&] { return !recorder.board().current().running; }));
    // A second update is followed by a new loop.
    set({true, true, 5, 50});
    progress.follow();
    ASSERT_TRUE(eventually([&] { return recorder.board().current().done == 5; }));
}

}  // namespace
}  // namespace vq
