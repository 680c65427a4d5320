#include <gtest/gtest.h>

#include "ui/style/colors.h"
#include "ui/widgets/card.h"

namespace vq::ui {
namespace {

TEST(LightenTest, HoverShadesOfThemeColours) {
    const std::pair<const char*, const char*> cases[] = {
        {"#10B981", "#4bcaa0"}, {"#EF4444", "#f37272"}, {"#F59E0B", "#f7b648"}, {"#3B82F6", "#6ca1f8"},
        {"#FFFFFF", "#ffffff"}, {"gray", "gray"},       {"#FFF", "#FFF"},       {"#12345G", "#12345G"},
    };
    for (const auto& [color, shade] : cases) {
        EXPECT_EQ(lighten(color), shade) << color;
    }
}

TEST(CssColorTest, TheDesignsX11GreysAreDrawnAsX11DefinesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"gray", "#BEBEBE"},    {"Grey", "#BEBEBE"}, {"gray25", "#404040"}, {"GRAY75", "#BFBFBF"},
        {"#10B981", "#10B981"}, {"white", "white"},  {"gray50", "gray50"},  {"", ""},
    };
    for (const auto& [color, drawn] : cases) {
        EXPECT_EQ(css_color(color), drawn) << color;
    }
}

TEST(SpinStepTest, EachButtonClampsOnlyOnItsOwnSide) {
    struct Case {
        const char* text;
        int delta;
        long long lower, upper;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"150", -1, 1, 100, "149"},       {"150", +1, 1, 100, "100"},   {"-5", +1, 1, 100, "-4"},
        {"-5", -1, 1, 100, "1"},          {"", +1, 1, 100, "1"},        {"", -1, 1, 100, "1"},
        {"99999", +1, 0, 99999, "99999"}, {"12.7", +1, 0, 99999, "13"}, {"abc", +1, 0, 99999, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(spin_step(c.text, c.delta, c.lower, c.upper), c.expected) << c.text << " " << c.delta;
    }
}

}  // namespace
}  // namespace vq::ui
