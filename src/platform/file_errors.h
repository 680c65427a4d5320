#pragma once
// Telling apart the file-system failures a user can fix by closing a program or getting rights
// (access denied, file in use) from every other failure.

#include <system_error>

namespace vq::platform {

// True for access denied, a missing right, and a file or folder another program holds open.
bool is_access_denied_or_in_use(const std::error_code& error);

// True when the disk (or the user's quota on it) is full.
bool is_disk_full(const std::error_code& error);

}  // namespace vq::platform
