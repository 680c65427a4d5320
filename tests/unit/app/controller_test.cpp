#include "app/velquarry_server_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

class ControllerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    test::ManualDispatcher dispatcher;
    test::FakeClock clock{test::FakeClock::local(2026, 12, 15, 10, 0, 0)};
    ThemeEngine theme;
    test::FakeView* view = nullptr;

    std::unique_ptr<VelquarryServerController> make_controller() {
        std::filesystem::create_directories(dir / "resources");
        ControllerEnvironment environment{dispatcher, clock, theme, Timings{}, dir.path(), dir / "resources"};
        return std::make_unique<VelquarryServerController>(environment, [this](VelquarryServerController&) {
            auto fake = std::make_unique<test::FakeView>();
            view = fake.get();
            return fake;
        });
    }
};

TEST_F(ControllerTest, StartUpLoadsSavesSetsUpTheWindowAndShowsTheDashboard) {
    auto controller = make_controller();

    EXPECT_THAT(view->calls, ElementsAre("setup_window", "build_ui", "switch_view:dashboard"));
    EXPECT_EQ(view->setup.title, "Velquarry服务器管理器 v0.4.7");
    EXPECT_TRUE(view->setup.icon_file.empty());
    EXPECT_EQ(controller->config_file(), dir / "server_config.json");
    EXPECT_EQ(controller->icon_base_path(), dir / "resources" / "icon_256.png");
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json")).size(), 30u);
    EXPECT_EQ(controller->vars().whole_number("game_port"), 7777);
    EXPECT_TRUE(controller->day_vars().boolean("sunday"));
}

TEST_F(ControllerTest, WindowIconIsSetOnlyWhenTheFileExists) {
    std::filesystem::create_directories(dir / "resources");
    test::write_bytes(dir / "resources" / "icon.ico", "ico");
    auto controller = make_controller();
    EXPECT_EQ(view->setup.icon_file, dir / "resources" / "icon.ico");
}

TEST_F(ControllerTest, DelayedStartUpPostsFollowTheSettings) {
    {
        auto controller = make_controller();
        EXPECT_THAT(dispatcher.waiting_delays(), ElementsAre(1000ms));
        dispatcher.advance(5s);
        dispatcher.run_pending();
    }
    test::write_bytes(dir / "server_config.json", R"({"auto_start_server": true})");
    auto controller = make_controller();
    EXPECT_THAT(dispatcher.waiting_delays(), ElementsAre(1000ms, 3000ms));
    dispatcher.advance(5s);
    dispatcher.run_pending();
    EXPECT_THAT(view->messages, ElementsAre("错误|请先设置安装根目录"));  // the server start, without a root
}

TEST_F(ControllerTest, LinesLoggedDuringStartUpReachTheLogBoxOnceTheLoopRuns) {
    test::write_bytes(dir / "server_config.json", "{broken");
    auto controller = make_controller();
    controller->log_message("hello");
    dispatcher.run_pending();
    ASSERT_EQ(view->log_lines.size(), 2u);
    EXPECT_THAT(view->log_lines[0], ::testing::HasSubstr("server_config.json.broken-20261215-100000"));
    EXPECT_EQ(view->log_lines[1], "[10:00:00] hello");
}

TEST_F(ControllerTest, ClosingWithoutATrayQuits) {
    auto controller = make_controller();
    controller->on_closing();
    EXPECT_EQ(view->calls.back(), "quit");
}

}  // namespace
}  // namespace vq
