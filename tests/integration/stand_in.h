#pragma once
// Installing the stand-in server into a test folder under a name of the test's own, so that a
// stop by image name in one test never ends another test's processes.

#include <filesystem>
#include <string>

#include "support/os_support.h"

namespace vq::test {

// A name no other test process uses: "<prefix>-<pid>-<counter>".
std::string unique_name(const std::string& prefix);

// Copies the stand-in server to `file` (executable) and writes its script beside it.
void install_stand_in(const std::filesystem::path& file, const std::string& script);

// Rewrites the script of an installed stand-in (read at each launch).
void write_stand_in_script(const std::filesystem::path& file, const std::string& script);

}  // namespace vq::test
