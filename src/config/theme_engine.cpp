#include "config/theme_engine.h"

#include <filesystem>

#include "config/settings.h"
#include "core/json_values.h"
#include "net/bounded_json.h"
#include "platform/text_file.h"

namespace vq {

const ColorTable DEFAULT_COLORS = {
    {"primary", "#3B82F6"}, {"success", "#10B981"}, {"warning", "#F59E0B"},
    {"danger", "#EF4444"},  {"bg_card", "#2B2B2B"}, {"text_primary", "#DCE4EE"},
};

namespace {

bool is_known_appearance(const nlohmann::ordered_json& value) {
    return value.is_string() && (value == "Light" || value == "Dark");
}

// A string member of a mapping, or `fallback` when the member is absent. A present member that
// is not a string keeps the JSON text of its value, as an unchecked setting would.
std::string setting_text(const nlohmann::ordered_json& config, Setting setting) {
    const auto* value = find_stored(config, setting);
    return value != nullptr ? value_text(*value) : std::string(default_text(setting));
}

}  // namespace

void ThemeEngine::load(const nlohmann::ordered_json& config) {
    const auto* custom = find_stored(config, Setting::CustomColors);
    if (custom != nullptr && custom->is_object()) {
        for (auto& [key, value] : colors) {
            const auto it = custom->find(key);
            if (it != custom->end()) {
                value = value_text(*it);
            }
        }
    }
    layout_key = setting_text(config, Setting::LayoutKey);
    const auto* mode = find_stored(config, Setting::AppearanceMode);
    appearance_mode = mode != nullptr && is_known_appearance(*mode)
                          ? mode->get<std::string>()
                          : std::string(default_text(Setting::AppearanceMode));
    ctk_theme = setting_text(config, Setting::ColorTheme);
    apply();
}

void ThemeEngine::apply() const {
    if (applier_) {
        applier_(*this);
    }
}

const LayoutRecord& ThemeEngine::layout() const {
    for (const auto& record : LAYOUTS) {
        if (record.key == layout_key) {
            return record;
        }
    }
    return LAYOUTS[0];
}

nlohmann::ordered_json ThemeEngine::to_dict() const {
    nlohmann::ordered_json custom = nlohmann::ordered_json::object();
    for (const auto& [key, value] : colors) {
        custom[key] = value;
    }
    nlohmann::ordered_json dict = nlohmann::ordered_json::object();
    stored_entry(dict, Setting::CustomColors) = std::move(custom);
    stored_entry(dict, Setting::LayoutKey) = layout_key;
    stored_entry(dict, Setting::AppearanceMode) = appearance_mode;
    stored_entry(dict, Setting::ColorTheme) = ctk_theme;
    return dict;
}

std::string ThemeEngine::color(std::string_view key) const {
    for (const auto& [name, value] : colors) {
        if (name == key) {
            return value;
        }
    }
    for (const auto& [name, value] : DEFAULT_COLORS) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

void read_pre_start_appearance(ThemeEngine& theme, const std::filesystem::path& file) {
    try {
        std::error_code error;
        if (std::filesystem::exists(file, error)) {
            const auto config = net::parse_bounded_json(platform::read_file(file));
            if (config.is_object()) {
                const auto* mode = find_stored(config, Setting::AppearanceMode);
                if (mode == nullptr) {
                    theme.appearance_mode = default_text(Setting::AppearanceMode);
                } else if (is_known_appearance(*mode)) {
                    theme.appearance_mode = mode->get<std::string>();
                }
                theme.ctk_theme = setting_text(config, Setting::ColorTheme);
            }
        }
    } catch (...) {
        // The defaults stay; the real load reports nothing either.
    }
    theme.apply();
}

}  // namespace vq
