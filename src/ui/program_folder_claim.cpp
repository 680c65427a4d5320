#include "ui/program_folder_claim.h"

#include <cstdio>
#include <thread>

#include "platform/paths.h"

namespace vq::ui {

namespace {

constexpr const char* LOCK_NAME = "instance";
constexpr std::chrono::milliseconds RETRY_PAUSE{150};

}  // namespace

std::unique_ptr<ProgramFolderClaim> ProgramFolderClaim::claim(const std::filesystem::path& folder,
                                                              std::chrono::milliseconds patience) {
    std::unique_ptr<ProgramFolderClaim> claim(new ProgramFolderClaim(folder));
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        claim->lock_ = platform::FolderLock::try_acquire(folder, LOCK_NAME);
        switch (claim->lock_.state()) {
            case platform::FolderLock::State::held:
                claim->outcome_ = Outcome::first;
                return claim;
            case platform::FolderLock::State::unavailable:
                std::fprintf(stderr, "cannot lock the program folder %s (%s); running without the guard\n",
                             platform::path_to_utf8(folder).c_str(), claim->lock_.error().message().c_str());
                claim->outcome_ = Outcome::first;
                return claim;
            case platform::FolderLock::State::taken:
                break;
        }
        if (platform::request_hand_over(folder)) {
            claim->outcome_ = Outcome::handed_over;
            return claim;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            claim->outcome_ = Outcome::no_answer;
            return claim;
        }
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

void ProgramFolderClaim::listen(std::function<void()> show_window) {
    show_window_ = std::move(show_window);
    if (!listener_.start(folder_, show_window_)) {
        std::fprintf(stderr, "cannot listen for later starts of the program in %s\n",
                     platform::path_to_utf8(folder_).c_str());
    }
}

void ProgramFolderClaim::release() {
    listener_.stop();
    lock_.release();
}

void ProgramFolderClaim::reclaim() {
    lock_ = platform::FolderLock::try_acquire(folder_, LOCK_NAME);
    if (show_window_) {
        listen(show_window_);
    }
}

}  // namespace vq::ui
