#pragma once
// The notification-area icon: its image, and closing to the tray.

#include <QImage>
#include <filesystem>

namespace vq {
class ThemeEngine;
}

namespace vq::ui {

// 64 × 64 image for the tray: icon_256.png scaled down smoothly, or — when that file cannot be
// read — a small house drawn in the theme's "success" (walls) and "primary" (roof) colours on
// white.
QImage create_tray_icon(const std::filesystem::path& icon_base_path, const ThemeEngine& theme);

}  // namespace vq::ui
