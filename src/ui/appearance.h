#pragma once
// Light and dark appearance for the whole application (Fusion style with a matching palette).

namespace vq {
class ThemeEngine;
}

namespace vq::ui {

void apply_appearance(const ThemeEngine& theme);

}  // namespace vq::ui
