// The SteamCMD download's progress lines and the installation's command line.

#include "install/steamcmd_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "install/server_installer.h"

namespace vq {
namespace {

using ::testing::ElementsAre;

TEST(DownloadProgressTest, LinesAtMultiplesOfTwentyRoundedHalfToEven) {
    const struct {
        std::uint64_t received;
        std::uint64_t total;
        const char* line;  // nullptr: no line
    } cases[] = {
        {8192, 40960, "下载: 20%"}, {40960, 40960, "下载: 100%"},
        {1, 1000, "下载: 0%"},      {206, 1000, "下载: 21%"},  // 20.6 is tested as 20 and shown rounded
        {81, 200, "下载: 40%"},                                // 40.5: the half goes to the even 40
        {121, 200, "下载: 60%"},                               // 60.5 → 60
        {2005, 10000, "下载: 20%"},                            // 20.05
        {211, 1000, nullptr},       {395, 1000, nullptr},
        {8192, 0, nullptr},         {0, 0, nullptr},
    };
    for (const auto& c : cases) {
        const auto line = download_progress_line(c.received, c.total);
        if (c.line == nullptr) {
            EXPECT_FALSE(line) << c.received << "/" << c.total << " gave " << *line;
        } else {
            EXPECT_EQ(line.value_or("(none)"), c.line) << c.received << "/" << c.total;
        }
    }
}

TEST(SteamCmdCommandTest, TheBranchIsAlwaysPassedWithBeta) {
    ServerPaths paths;
    paths.steamcmd_program = "/games/vq/steamcmd/steamcmd.sh";
    paths.server_dir = "/games/vq/server";
    EXPECT_THAT(steamcmd_install_command(paths, "experimental"),
                ElementsAre("/games/vq/steamcmd/steamcmd.sh", "+login", "anonymous", "+force_install_dir",
                            "/games/vq/server", "+app_update", "1690800", "-beta", "experimental", "+quit"));
    EXPECT_THAT(steamcmd_install_command(paths, "public"),
                ElementsAre("/games/vq/steamcmd/steamcmd.sh", "+login", "anonymous", "+force_install_dir",
                            "/games/vq/server", "+app_update", "1690800", "-beta", "public", "+quit"));
}

}  // namespace
}  // namespace vq
