#pragma once
// Colours, layout and appearance of the window, saved in the configuration file beside the
// other settings. Free of Qt: applying the appearance to the toolkit goes through a callback
// that the interface layer installs.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/settings.h"

namespace vq {

using ColorTable = std::vector<std::pair<std::string, std::string>>;  // colour key → "#RRGGBB", ordered

// The six colour keys with their default colours, in their fixed order.
extern const ColorTable DEFAULT_COLORS;

struct LayoutRecord {
    std::string_view key;
    std::string_view name;
    std::string_view sidebar_pos;  // "left" or "top"
    std::string_view nav_orient;   // "vertical" or "horizontal"
};

inline constexpr LayoutRecord LAYOUTS[] = {
    {"classic_sidebar", "经典侧边栏", "left", "vertical"},
    {"top_nav", "顶部导航栏", "top", "horizontal"},
};

class ThemeEngine {
public:
    using ToolkitApplier = std::function<void(const ThemeEngine&)>;

    ColorTable colors = DEFAULT_COLORS;
    std::string layout_key{default_text(Setting::LayoutKey)};
    std::string appearance_mode{default_text(Setting::AppearanceMode)};
    // The accent theme's name ("blue", …), kept in the settings as color_theme.
    std::string ctk_theme{default_text(Setting::ColorTheme)};

    // Takes the theme settings from a configuration mapping, then applies them.
    void load(const nlohmann::ordered_json& config);
    // Sets the toolkit's appearance mode and accent theme (through the installed applier).
    void apply() const;
    // The LAYOUTS record of layout_key; the sidebar layout when the key is unknown.
    const LayoutRecord& layout() const;
    // The theme's settings as a mapping to merge into the configuration: {custom_colors,
    // layout_key, appearance_mode, color_theme}, in that order.
    nlohmann::ordered_json to_dict() const;

    // Colour of a key ("primary", …); the default colour when the key is unknown.
    std::string color(std::string_view key) const;

    void set_toolkit_applier(ToolkitApplier applier) { applier_ = std::move(applier); }

private:
    ToolkitApplier applier_;
};

// Before the window exists: reads the appearance and accent theme from a configuration file in
// the working folder (any failure is ignored), then applies the theme.
void read_pre_start_appearance(ThemeEngine& theme, const std::filesystem::path& file);

}  // namespace vq
