/*
 * Checks that an update marker can be taken only once: the tests put a file into a fresh temporary
 * folder, take it, and then look for it on disk. Taking also deletes, so a second take gives
 * nullopt, and a file with bad content is expected to end the same way.
 */
#include "update/update_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

TEST(UpdateMarkerTest, WrittenThenTakenOnceAndGone) {
    test::TempDir dir;
    EXPECT_EQ(take_update_marker(dir.path()), std::nullopt);  // none
    write_update_marker(dir.path(), {"v0.4.7", "v0.4.8"});
    EXPECT_EQ(take_update_marker(dir.path()), (UpdateMarker{"v0.4.7", "v0.4.8"}));
    EXPECT_FALSE(fs::exists(dir / UPDATE_MARKER_FILE));
    EXPECT_EQ(take_update_marker(dir.path()), std::nullopt);
}

TEST(UpdateMarkerTest, AMarkerThatCannotBeReadGivesNothingAndIsRemoved) {
    // The pad string alone fills the size limit, so that entry exceeds it although its JSON and
    // both versions are well formed.
    const std::vector<std::string> unreadable{
        "",
        "not json",
        R"({"from": "v0.4.7"})",
        R"({"from": "v0.4.7", "to": 8})",
        R"(["v0.4.7", "v0.4.8"])",
        R"({"from": "v0.4.7", "to": "v0.4.8 and more"})",
        R"({"from": "", "to": "v0.4.8"})",
        R"({"from": "v0.4.7", "to": ")" + std::string(65, '9') + R"("})",
        R"({"from": "v0.4.7", "to": "v0.4.8", "pad": ")" + std::string(MAX_UPDATE_MARKER_BYTES, 'x') +
            R"("})",
        R"({"from": "v0.4.7", "to": {"a": [[[[1]]]]}})",
    };
    for (const auto& bytes : unreadable) {
        test::TempDir dir;
        test::write_bytes(dir / UPDATE_MARKER_FILE, bytes);
        EXPECT_EQ(take_update_marker(dir.path()), std::nullopt) << bytes.substr(0, 80);
        EXPECT_FALSE(fs::exists(dir / UPDATE_MARKER_FILE)) << bytes.substr(0, 80);
    }
}

}  // namespace
}  // namespace vq
