#include <gtest/gtest.h>

#include "platform/paths.h"
#include "windows_test_support.h"

namespace vq::platform {
namespace {

TEST(PathsWindowsTest, DefaultSaveGameFolder) {
    {
        test::ScopedEnv local{L"LOCALAPPDATA", L"C:\\Users\\玩家\\AppData\\Local"};
        EXPECT_EQ(default_save_game_dir().native(),
                  L"C:\\Users\\玩家\\AppData\\Local\\FactoryGame\\Saved\\SaveGames");
    }
    {
        test::ScopedEnv local{L"LOCALAPPDATA", std::nullopt};
        EXPECT_EQ(default_save_game_dir().native(), L"FactoryGame\\Saved\\SaveGames");
    }
}

TEST(PathsWindowsTest, EnvironmentVariablesAsUtf8) {
    {
        test::ScopedEnv value{L"VQ_TEST_VALUE", L"服务器 D:\\游戏"};
        EXPECT_EQ(environment_variable("VQ_TEST_VALUE"), "服务器 D:\\游戏");
    }
    EXPECT_EQ(environment_variable("VQ_TEST_VALUE"), std::nullopt);
    test::ScopedEnv long_value{L"VQ_TEST_LONG", std::wstring(5000, L'x')};
    EXPECT_EQ(environment_variable("VQ_TEST_LONG"), std::string(5000, 'x'));
    test::ScopedEnv app_data{L"APPDATA", L"C:\\Users\\u\\AppData\\Roaming"};
    EXPECT_EQ(user_config_dir().native(), L"C:\\Users\\u\\AppData\\Roaming");
}

TEST(PathsWindowsTest, ExecutableAndUtf8Paths) {
    EXPECT_EQ(executable_path().filename().native(), L"windows_platform_tests.exe");
    EXPECT_TRUE(executable_path().is_absolute());
    const std::string text = "D:\\游戏\\Velquarry Server\\FactoryServer.exe";
    EXPECT_EQ(path_from_utf8(text).native(), L"D:\\游戏\\Velquarry Server\\FactoryServer.exe");
    EXPECT_EQ(path_to_utf8(path_from_utf8(text)), text);
    EXPECT_EQ(path_to_utf8(path_from_utf8("D:\\a") / "b"), "D:\\a\\b");
}

}  // namespace
}  // namespace vq::platform
