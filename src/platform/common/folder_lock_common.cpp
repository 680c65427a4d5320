// The parts of the folder lock that are the same on every system.

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "platform/common/folder_key.h"
#include "platform/folder_lock.h"

namespace vq::platform {

namespace {

// Names end up in file and channel names: keep them to letters, digits and dashes.
void check_name(std::string_view name) {
    const bool plain =
        !name.empty() && name.size() <= 32 &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
    if (!plain) {
        throw std::invalid_argument("folder lock name must be lower-case letters, digits and dashes");
    }
}

}  // namespace

std::filesystem::path FolderLock::lock_file(const std::filesystem::path& folder, std::string_view name) {
    check_name(name);
    return folder / ("velquarry-" + std::string(name) + ".lock");
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : state_(std::exchange(other.state_, State::unavailable)),
      error_(other.error_),
      handle_(std::exchange(other.handle_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, State::unavailable);
        error_ = other.error_;
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

FolderLock::~FolderLock() {
    release();
}

std::string folder_key(const std::filesystem::path& folder) {
    std::error_code error;
    auto path = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
    if (error) {
        path = std::filesystem::absolute(folder, error).lexically_normal();
    }
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();  // "…/folder/" and "…/folder" are one folder
    }
    const std::string bytes = folder_key_spelling(path);
    // FNV-1a, 64 bits: short, stable across builds and systems, and plenty to tell folders apart.
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key = "velquarry-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        key += HEX[(hash >> shift) & 0xF];
    }
    return key;
}

}  // namespace vq::platform
