#pragma once
// The program's name and its version as shipped. The version is defined in a file of its own, so
// that a build of the same program as another version (the update demo) differs in that one
// object file.

#include <string>
#include <string_view>

namespace vq {

inline constexpr std::string_view PROGRAM_NAME = "Velquarry服务器管理器";
// What a test build (one that trusts the repository's public test key) adds to its window title.
inline constexpr std::string_view TEST_BUILD_MARK = "【测试版本】";

extern const std::string_view LOCAL_VERSION;

// Whether this is a test build.
bool is_test_build();
// The window title for `version`: the name, the version, and the test-build mark in a test build.
std::string program_title(std::string_view version);

}  // namespace vq
