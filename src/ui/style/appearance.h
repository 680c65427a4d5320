#pragma once
// The look of the whole application: Fusion style, a light or dark palette, and one style sheet
// built from the appearance mode and the theme colours. Widgets take part by their style role
// (a dynamic property), so switching the mode restyles every widget at once without a rebuild.

#include <QString>

class QWidget;

namespace vq {
class ThemeEngine;
}

namespace vq::ui {

// Style roles understood by the style sheet.
namespace role {
inline constexpr const char* CARD = "card";           // card made by make_card (border in "bg_card")
inline constexpr const char* METRIC_CARD = "metric";  // dashboard metric card (toolkit border colour)
inline constexpr const char* PANEL = "panel";         // header, sidebar, top bar
inline constexpr const char* TRANSPARENT = "transparent";
inline constexpr const char* SEPARATOR = "separator";
inline constexpr const char* OUTLINE_BUTTON = "outline";
inline constexpr const char* QUIET_BUTTON = "quiet";
inline constexpr const char* NAV_BUTTON = "nav";
inline constexpr const char* DELETE_BUTTON = "delete";
inline constexpr const char* START_BUTTON = "start";
inline constexpr const char* STOP_BUTTON = "stop";
inline constexpr const char* RESTART_BUTTON = "restart";
inline constexpr const char* STEP_BUTTON = "step";
inline constexpr const char* CAPTION = "caption";
inline constexpr const char* LINK = "link";
inline constexpr const char* LOG_BOX = "log";
}  // namespace role

void set_style_role(QWidget* widget, const char* style_role);

// A widget's text size in pixels, and its weight: a dynamic property that the style sheet turns
// into the font of the widget and of what it holds (as a style sheet of the widget's own would),
// so the size lives beside the other style rules. Sizes outside TEXT_SIZES fall back to a style
// sheet of the widget's own.
enum class TextWeight { Normal, Bold };
inline constexpr int TEXT_SIZES[] = {9, 10, 11, 12, 13, 14, 18, 22, 48};
void set_text_size(QWidget* widget, int pixels, TextWeight weight = TextWeight::Normal);

// The style sheet for the theme's mode and colours.
QString build_style_sheet(const ThemeEngine& theme);

// Applies palette and style sheet to the application (the ThemeEngine's toolkit applier).
void apply_appearance(const ThemeEngine& theme);

bool is_dark(const ThemeEngine& theme);

}  // namespace vq::ui
