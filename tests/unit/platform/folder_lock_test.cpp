// The program folder's lock and the hand-over channel, in one process: what one holder keeps
// from another, and what a later start is told. (The integration suite starts the real program
// twice to see the same across processes.)

#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/instance_hand_over.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

// Self-contained (this file also runs in the Windows suite, which has no shared test support).
class Folder {
public:
    Folder() {
        std::random_device random;
        path_ = fs::temp_directory_path() /
                ("vq-folder-lock-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(path_ / "one");
        fs::create_directories(path_ / "two");
    }
    ~Folder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(FolderLockTest, OneHolderPerFolderAndNameUntilItLetsGo) {
    Folder folder;
    const auto one = folder.path() / "one";
    auto first = FolderLock::try_acquire(one, "instance");
    ASSERT_EQ(first.state(), FolderLock::State::held) << first.error().message();

    const auto second = FolderLock::try_acquire(one, "instance");
    EXPECT_EQ(second.state(), FolderLock::State::taken);
    EXPECT_FALSE(second.held());
    // Another name in the same folder, and the same name in another folder, are other locks.
    EXPECT_TRUE(FolderLock::try_acquire(one, "install").held());
    EXPECT_TRUE(FolderLock::try_acquire(folder.path() / "two", "instance").held());

    // Moved, the lock stays held; released or destroyed, it is free again.
    FolderLock moved = std::move(first);
    EXPECT_TRUE(moved.held());
    EXPECT_EQ(FolderLock::try_acquire(one, "instance").state(), FolderLock::State::taken);
    moved.release();
    EXPECT_FALSE(moved.held());
    {
        const auto again = FolderLock::try_acquire(one, "instance");
        EXPECT_TRUE(again.held());
    }
    EXPECT_TRUE(FolderLock::try_acquire(one, "instance").held());
}

TEST(FolderLockTest, AFolderThatCannotHoldTheFileIsUnavailableNotTaken) {
    Folder folder;
    const auto lock = FolderLock::try_acquire(folder.path() / "missing", "instance");
    EXPECT_EQ(lock.state(), FolderLock::State::unavailable);
    EXPECT_TRUE(lock.error());
}

TEST(FolderLockTest, NamesStayPlain) {
    Folder folder;
    for (const char* name : {"", "../x", "a/b", "Instance", "a b"}) {
        EXPECT_THROW(FolderLock::lock_file(folder.path(), name), std::invalid_argument) << name;
    }
    EXPECT_EQ(FolderLock::lock_file(folder.path(), "self-update").filename(), "velquarry-self-update.lock");
}

TEST(FolderLockTest, OneKeyPerFolderHoweverItIsSpelled) {
    Folder folder;
    const auto one = folder.path() / "one";
    const auto key = folder_key(one);
    EXPECT_EQ(key.rfind("velquarry-", 0), 0u);
    EXPECT_EQ(folder_key(one / ""), key);
    EXPECT_EQ(folder_key(one / ".." / "one"), key);
    EXPECT_EQ(folder_key(folder.path() / "." / "one"), key);
    EXPECT_NE(folder_key(folder.path() / "two"), key);
#ifdef _WIN32
    std::wstring upper = one.native();
    for (auto& c : upper) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    EXPECT_EQ(folder_key(fs::path(upper)), key);
#endif
}

// Waits (bounded) until `condition` holds; the listener answers on a thread of its own.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(HandOverTest, ALaterStartIsAnsweredByTheCopyOfItsOwnFolderOnly) {
    Folder folder;
    const auto one = folder.path() / "one";
    const auto two = folder.path() / "two";
    EXPECT_FALSE(request_hand_over(one)) << "nobody listens yet";

    std::atomic<int> requests{0};
    HandOverListener listener;
    ASSERT_TRUE(listener.start(one, [&] { ++requests; }));
    // A second listener for the same folder is refused: the first one keeps the channel.
    HandOverListener rival;
    EXPECT_FALSE(rival.start(one, [] {}));

    EXPECT_TRUE(request_hand_over(one));
    EXPECT_TRUE(request_hand_over(one / ""));
    EXPECT_TRUE(eventually([&] { return requests.load() == 2; }));
    EXPECT_FALSE(request_hand_over(two)) << "another folder's copy is another program";

    listener.stop();
    EXPECT_FALSE(request_hand_over(one));
    EXPECT_EQ(requests.load(), 2);
    // Stopped, the channel is free for a successor.
    HandOverListener successor;
    EXPECT_TRUE(successor.start(one, [] {}));
}

TEST(HandOverTest, ManyRequestsAtOnceAreEachAnswered) {
    Folder folder;
    std::atomic<int> requests{0};
    HandOverListener listener;
    ASSERT_TRUE(listener.start(folder.path(), [&] { ++requests; }));
    std::atomic<int> answered{0};
    std::vector<std::thread> starts;
    for (int i = 0; i < 6; ++i) {
        starts.emplace_back([&] { answered += request_hand_over(folder.path()) ? 1 : 0; });
    }
    for (auto& start : starts) {
        start.join();
    }
    EXPECT_EQ(answered.load(), 6);
    EXPECT_TRUE(eventually([&] { return requests.load() == 6; }));
}

}  // namespace
}  // namespace vq::platform
