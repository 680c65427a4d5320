#pragma once
// An exclusive lock on a program folder, by name, held by one process at a time.
//
// "instance" is held by a running copy of the program for its whole life, so that one folder has
// one manager of its server; other names serve shorter jobs (an install of the program's files).
// The lock is a file in the folder that the system releases when the holder ends, however it
// ends: a killed or crashed copy never leaves a stale lock behind. Child processes (the game
// server, SteamCMD) do not inherit it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vq::platform {

class FolderLock {
public:
    enum class State {
        held,        // this object holds the lock
        taken,       // another holder has it (another process, or another object of this one)
        unavailable  // the lock file cannot be made or opened (a read-only folder, say): `error`
    };

    // Tries once, without waiting.
    static FolderLock try_acquire(const std::filesystem::path& folder, std::string_view name);

    FolderLock() = default;
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    State state() const { return state_; }
    bool held() const { return state_ == State::held; }
    const std::error_code& error() const { return error_; }
    // Gives the lock up early (before the program starts its successor, say).
    void release();

    // The lock file of `name` in `folder`.
    static std::filesystem::path lock_file(const std::filesystem::path& folder, std::string_view name);

private:
    State state_ = State::unavailable;
    std::error_code error_{};
    std::intptr_t handle_ = -1;  // a file descriptor, or a HANDLE
};

// A short name that stands for the folder in names shared machine-wide (a pipe's, a socket's):
// the same for every spelling of one folder (on Windows letter case does not matter), different
// for two folders.
std::string folder_key(const std::filesystem::path& folder);

}  // namespace vq::platform
