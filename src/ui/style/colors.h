#pragma once
// Colours of the interface: (light, dark) pairs that follow the appearance mode, the X11 grey
// names the design uses, and the hover shade of a theme colour.

#include <string>
#include <string_view>

namespace vq::ui {

struct ColorPair {
    std::string_view light;
    std::string_view dark;
    std::string_view pick(bool dark_mode) const { return dark_mode ? dark : light; }
};

// X11 greys.
inline constexpr std::string_view GRAY = "#BEBEBE";
inline constexpr std::string_view GRAY25 = "#404040";
inline constexpr std::string_view GRAY75 = "#BFBFBF";

// Text and hover colours of the outline and quiet button styles and of the navigation buttons.
inline constexpr ColorPair QUIET_TEXT{"#1a1a2e", "#E8E8E8"};
inline constexpr ColorPair QUIET_HOVER{"#D0D0D0", GRAY25};
inline constexpr ColorPair NAV_SELECTED{GRAY75, GRAY25};
inline constexpr ColorPair DELETE_TEXT{"#C0392B", "#FCA5A5"};
inline constexpr ColorPair DELETE_HOVER{"#FADBD8", GRAY25};

// The colour to draw for a colour text the view receives: the X11 names the design uses
// ("gray", "gray25", "gray75", any letter case, "grey" too) as "#RRGGBB", since Qt's own table
// reads "gray" as #808080 and knows no "gray25"; any other text unchanged.
std::string css_color(std::string_view color);

// Colour text "#RRGGBB" moved towards white by `factor`; any other text (a colour name, the
// short "#RGB" form) is returned unchanged.
std::string lighten(std::string_view color, double factor = 0.25);

}  // namespace vq::ui
