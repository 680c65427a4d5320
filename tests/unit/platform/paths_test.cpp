#include "platform/paths.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vq::platform {
namespace {

TEST(PathsTest, DefaultSaveGameFolder) {
    {
        test::ScopedEnv local{"LOCALAPPDATA", "/data/Local"};
        EXPECT_EQ(default_save_game_dir(), "/data/Local/FactoryGame/Saved/SaveGames");
    }
    {
        test::ScopedEnv local{"LOCALAPPDATA", std::nullopt};
        test::ScopedEnv home{"HOME", "/home/u"};
        EXPECT_EQ(default_save_game_dir(), "/home/u/.config/Epic/FactoryGame/Saved/SaveGames");
    }
}

TEST(PathsTest, ExecutableAndConfigFolders) {
    EXPECT_EQ(executable_path().filename(), "platform_tests");
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
    test::ScopedEnv home{"HOME", "/home/u"};
    EXPECT_EQ(user_config_dir(), "/home/u/.config");
    EXPECT_EQ(environment_variable("VQ_SURELY_UNSET_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace vq::platform
