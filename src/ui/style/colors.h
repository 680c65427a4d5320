#pragma once
// Colours of the interface: (light, dark) pairs that follow the appearance mode, the X11 grey
// names the design uses, and the hover shade of a theme colour.

#include <string>
#include <string_view>

#include "core/view.h"

namespace vq {
class ThemeEngine;
}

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

// Captions, hints and placeholders. Dark: the design's "gray". Light: "gray" on the light cards
// (#DBDBDB, inner frames #CFCFCF) is nearly invisible, so a grey that keeps a contrast of at least
// 4.5:1 on every light background is used.
inline constexpr ColorPair CAPTION_TEXT{"#555555", GRAY};
inline constexpr ColorPair PLACEHOLDER_TEXT{"#666666", "#8A8A8A"};
// Card borders: the theme's "bg_card" colour in the dark appearance; a light grey in the light one.
inline constexpr std::string_view LIGHT_CARD_BORDER = "#A6A6A6";
// Scroll bar handles and their hover shade.
inline constexpr ColorPair SCROLL_HANDLE{"#A8ADB2", "#4A4D50"};
inline constexpr ColorPair SCROLL_HANDLE_HOVER{"#7A848D", "#696969"};

// Text and hover colours of the outline and quiet button styles and of the navigation buttons.
inline constexpr ColorPair QUIET_TEXT{"#1a1a2e", "#E8E8E8"};
inline constexpr ColorPair QUIET_HOVER{"#D0D0D0", GRAY25};
inline constexpr ColorPair NAV_SELECTED{GRAY75, GRAY25};
inline constexpr ColorPair DELETE_TEXT{"#C0392B", "#FCA5A5"};
inline constexpr ColorPair DELETE_HOVER{"#FADBD8", GRAY25};

// Whether a colour text the view receives is the design's "gray" ("grey", any letter case): the
// tone of captions and of states that say nothing is going on. A label given it is drawn in the
// caption colour of the appearance (CAPTION_TEXT), not in the fixed X11 grey, which is nearly
// invisible on the light cards.
bool is_caption_gray(std::string_view color);

// The colour to draw for a colour text the view receives: the X11 names the design uses
// ("gray", "gray25", "gray75", any letter case, "grey" too) as "#RRGGBB", since Qt's own table
// reads "gray" as #808080 and knows no "gray25"; any other text unchanged.
std::string css_color(std::string_view color);

// The colour text of a tone: the theme's "success", "warning", "danger" and "primary" colours
// for Good, Warning, Bad and Accent, the design's "gray" for Muted (drawn as a caption), and
// nothing of its own for Normal.
std::string tone_color(Tone tone, const ThemeEngine& theme);

// Colour text "#RRGGBB" moved towards white by `factor`; any other text (a colour name, the
// short "#RGB" form) is returned unchanged.
std::string lighten(std::string_view color, double factor = 0.25);

}  // namespace vq::ui
