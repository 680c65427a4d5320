#pragma once
// One copy of the program per program folder. The first copy holds the folder's "instance" lock
// for its whole life and listens for later starts; a later start from the same folder asks it to
// show its window and ends. Two installs in two folders run side by side.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/folder_lock.h"
#include "platform/instance_hand_over.h"

namespace vq::ui {

class ProgramFolderClaim {
public:
    enum class Outcome {
        first,        // this copy holds the folder: go on
        handed_over,  // the running copy took the request: end quietly
        no_answer     // the folder is held, but its holder never answered: end with a message
    };

    // Claims `folder`. While it is held and its holder does not answer yet (it is starting, or
    // ending after an update has started its successor), asks again for up to `patience`.
    // A folder whose lock file cannot be made (read-only, say) does not keep the program from
    // running: it counts as first, with a line on standard error.
    static std::unique_ptr<ProgramFolderClaim> claim(const std::filesystem::path& folder,
                                                     std::chrono::milliseconds patience);

    Outcome outcome() const { return outcome_; }

    // First copy: answers later starts by running `show_window` (on the listener's thread: post
    // it to the interface thread).
    void listen(std::function<void()> show_window);
    // Before the program starts its own successor, which must be able to claim the folder; and
    // back again should that start fail.
    void release();
    void reclaim();

private:
    explicit ProgramFolderClaim(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::filesystem::path folder_;
    Outcome outcome_ = Outcome::first;
    platform::FolderLock lock_;
    platform::HandOverListener listener_;
    std::function<void()> show_window_;
};

}  // namespace vq::ui
