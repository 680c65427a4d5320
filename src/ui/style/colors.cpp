#include "ui/style/colors.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "config/theme_engine.h"

namespace vq::ui {

bool is_caption_gray(std::string_view color) {
    if (color.size() != 4) {
        return false;
    }
    std::string name(color);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name == "gray" || name == "grey";
}

std::string tone_color(Tone tone, const ThemeEngine& theme) {
    switch (tone) {
        case Tone::Normal:
            return {};
        case Tone::Muted:
            return "gray";
        case Tone::Good:
            return theme.color("success");
        case Tone::Warning:
            return theme.color("warning");
        case Tone::Bad:
            return theme.color("danger");
        case Tone::Accent:
            return theme.color("primary");
    }
    return {};
}

std::string css_color(std::string_view color) {
    std::string name(color);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (name.starts_with("grey")) {
        name.replace(0, 4, "gray");
    }
    if (name == "gray") {
        return std::string(GRAY);
    }
    if (name == "gray25") {
        return std::string(GRAY25);
    }
    if (name == "gray75") {
        return std::string(GRAY75);
    }
    return std::string(color);
}

std::string lighten(std::string_view color, double factor) {
    if (color.size() != 7 || color[0] != '#') {
        return std::string(color);
    }
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        const char* first = color.data() + 1 + 2 * i;
        if (!std::isxdigit(static_cast<unsigned char>(first[0])) ||
            !std::isxdigit(static_cast<unsigned char>(first[1]))) {
            return std::string(color);
        }
        const auto [end, error] = std::from_chars(first, first + 2, channels[i], 16);
        if (error != std::errc() || end != first + 2) {
            return std::string(color);
        }
    }
    char out[8];
    for (int& c : channels) {
        c = std::min(255, static_cast<int>(c + (255 - c) * factor));
    }
    std::snprintf(out, sizeof out, "#%02x%02x%02x", channels[0], channels[1], channels[2]);
    return out;
}

}  // namespace vq::ui
