#include "config/theme_engine.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vq {
namespace {

TEST(ThemeEngineTest, ToDictHasTheFourKeysInOrderAndExactlySixColours) {
    ThemeEngine theme;
    theme.load(nlohmann::ordered_json::parse(R"({"custom_colors": {"danger": "#000000", "extra": "#FFFFFF"},
                                                 "layout_key": "top_nav", "color_theme": "green"})"));
    const auto dict = theme.to_dict();
    EXPECT_EQ(dict.dump(),
              R"({"custom_colors":{"primary":"#3B82F6","success":"#10B981","warning":"#F59E0B",)"
              R"("danger":"#000000","bg_card":"#2B2B2B","text_primary":"#DCE4EE"},"layout_key":"top_nav",)"
              R"("appearance_mode":"Dark","color_theme":"green"})");
}

TEST(ThemeEngineTest, LoadAppliesThroughTheToolkitApplier) {
    ThemeEngine theme;
    std::vector<std::string> applied;
    theme.set_toolkit_applier(
        [&](const ThemeEngine& t) { applied.push_back(t.appearance_mode + "/" + t.ctk_theme); });
    theme.load(nlohmann::ordered_json::parse(R"({"appearance_mode": "Light", "color_theme": "dark-blue"})"));
    EXPECT_EQ(applied, std::vector<std::string>{"Light/dark-blue"});
}

TEST(ThemeEngineTest, PreStartReadTakesOnlyKnownAppearancesAndIgnoresFailures) {
    struct Case {
        const char* content;  // nullptr: no file
        const char* appearance;
        const char* accent;
    };
    const Case cases[] = {
        {R"({"appearance_mode": "Light", "color_theme": "green"})", "Light", "green"},
        {R"({"appearance_mode": "dark"})", "Light", "blue"},  // unknown value: the theme keeps its own
        {R"({"color_theme": "green"})", "Dark", "green"},     // absent: "Dark"
        {"not json", "Light", "blue"},
        {"[\"Light\"]", "Light", "blue"},
        {nullptr, "Light", "blue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        test::TempDir dir;
        if (c.content != nullptr) {
            test::write_bytes(dir / "server_config.json", c.content);
        }
        ThemeEngine theme;
        theme.appearance_mode = "Light";
        int applied = 0;
        theme.set_toolkit_applier([&](const ThemeEngine&) { ++applied; });
        read_pre_start_appearance(theme, dir / "server_config.json");
        EXPECT_EQ(theme.appearance_mode, c.appearance);
        EXPECT_EQ(theme.ctk_theme, c.accent);
        EXPECT_EQ(applied, 1);
    }
}

}  // namespace
}  // namespace vq
