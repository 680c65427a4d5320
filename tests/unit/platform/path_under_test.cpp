// Whether a path lies under a folder: the test of "this install's server" (platform-neutral, also
// run under wine).

#include <gtest/gtest.h>

#include "platform/process_identity.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

TEST(PathIsUnderTest, OnlyWhatLiesInsideTheFolderIsUnderIt) {
    const fs::path root = fs::temp_directory_path() / "vq install" / "server";
    const struct {
        fs::path path;
        bool under;
    } cases[] = {
        {root / "FactoryServer", true},
        {root / "Engine" / "Binaries" / "FactoryServer-Shipping", true},
        {root / "sub" / ".." / "FactoryServer", true},
        {root, false},
        {root / "..", false},
        {root / ".." / "server2" / "FactoryServer", false},
        {root.parent_path() / "server2" / "FactoryServer", false},
        {root.parent_path() / "serverX", false},
        {fs::path(root.string() + "2") / "FactoryServer", false},
        {fs::path(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_is_under(c.path, root), c.under) << c.path.string();
    }
    EXPECT_TRUE(path_is_under(root / "FactoryServer", fs::path(root.string() + "/")));
    EXPECT_FALSE(path_is_under(root / "FactoryServer", fs::path()));
#ifdef _WIN32
    EXPECT_TRUE(
        path_is_under(fs::path(L"C:\\Games\\Server\\FactoryServer.exe"), fs::path(L"c:\\games\\SERVER")));
#endif
}

}  // namespace
}  // namespace vq::platform
