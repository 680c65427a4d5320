/*
 * Gives the whole application one look: the theme's mode and accent name become a QPalette, which
 * is set on QApplication together with the Fusion style. apply_appearance() is the entry; it
 * resolves the accent with accent_color() and passes it to palette_for(). The palette is built
 * afresh on each call, so nothing is kept between calls.
 */
#include "ui/appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

#include "config/theme_engine.h"

namespace vq::ui {
namespace {

// Accent colours of the toolkit's named accent themes; unknown names use blue.
QColor accent_color(const std::string& name) {
    if (name == "green") {
        return QColor("#2CC985");
    }
    if (name == "dark-blue") {
        return QColor("#1F538D");
    }
    return QColor("#1F6AA5");
}

QPalette palette_for(bool dark, const QColor& accent) {
    QPalette palette;
    const QColor window = dark ? QColor("#242424") : QColor("#EBEBEB");
    const QColor base = dark ? QColor("#1D1E1E") : QColor("#F9F9FA");
    const QColor text = dark ? QColor("#DCE4EE") : QColor("#1A1A1A");
    const QColor button = dark ? QColor("#333333") : QColor("#DBDBDB");
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::red);
    // lighter(100) returns the colour unchanged, so links in light mode have the plain accent; 140
    // makes them 40% brighter on the dark background.
    palette.setColor(QPalette::Link, accent.lighter(dark ? 140 : 100));
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, dark ? QColor("#8A8A8A") : QColor("#7A7A7A"));
    const QColor disabled = dark ? QColor("#6B6B6B") : QColor("#A0A0A0");
    // setColor() without a group, as above, fills every colour group, so the disabled shades have
    // to come after it or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    return palette;
}

}  // namespace

void apply_appearance(const ThemeEngine& theme) {
    if (QApplication::instance() == nullptr) {
        return;
    }
    // create() returns null for a style it doesn't know; the current style then stays and only the
    // palette changes.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) {
        QApplication::setStyle(fusion);
    }
    // Only the exact text "Dark" gives the dark palette; any other mode gives the light one.
    QApplication::setPalette(palette_for(theme.appearance_mode == "Dark", accent_color(theme.ctk_theme)));
}

}  // namespace vq::ui
