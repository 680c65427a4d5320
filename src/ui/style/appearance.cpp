#include "ui/style/appearance.h"

#include <QApplication>
#include <QPalette>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>
#include <algorithm>
#include <iterator>

#include "config/theme_engine.h"
#include "ui/style/colors.h"

namespace vq::ui {
namespace {

QString q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct Accent {
    ColorPair fill;
    ColorPair hover;
};

// Accent colours of the named accent themes; unknown names use blue.
Accent accent_for(const std::string& name) {
    if (name == "green") {
        return {{"#2CC985", "#2FA572"}, {"#0C955A", "#106A43"}};
    }
    if (name == "dark-blue") {
        return {{"#3a7ebf", "#1f538d"}, {"#325882", "#14375e"}};
    }
    return {{"#3B8ED0", "#1F6AA5"}, {"#36719F", "#144870"}};
}

QPalette palette_for(bool dark, const QColor& accent) {
    QPalette palette;
    const QColor window = dark ? QColor("#242424") : QColor("#EBEBEB");
    const QColor base = dark ? QColor("#343638") : QColor("#F9F9FA");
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
    palette.setColor(QPalette::Link, accent);
    palette.setColor(QPalette::Highlight, accent);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor(q(PLACEHOLDER_TEXT.pick(dark))));
    const QColor disabled = dark ? QColor("#6B6B6B") : QColor("#A0A0A0");
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    return palette;
}

// A control button in a theme colour: the fill is the colour, the hover its lighter shade.
QString control_button_rule(const char* style_role, const std::string& color) {
    return QStringLiteral(
               "QPushButton[vq=\"%1\"] { background: %2; color: white; border: none; border-radius: 6px;"
               " font-weight: bold; font-size: 12px; }"
               "QPushButton[vq=\"%1\"]:hover { background: %3; }"
               "QPushButton[vq=\"%1\"]:disabled { color: rgba(255, 255, 255, 110); }")
        .arg(QLatin1String(style_role), q(color), q(lighten(color)));
}

}  // namespace

void set_style_role(QWidget* widget, const char* style_role) {
    widget->setProperty("vq", QString::fromLatin1(style_role));
}

namespace {

QString text_size_value(int pixels, TextWeight weight) {
    return QString::number(pixels) + (weight == TextWeight::Bold ? QStringLiteral("b") : QString());
}

QString text_size_rules() {
    QString rules;
    for (const int pixels : TEXT_SIZES) {
        for (const TextWeight weight : {TextWeight::Normal, TextWeight::Bold}) {
            const QString value = text_size_value(pixels, weight);
            rules += QStringLiteral("*[vqtext=\"%1\"] { font-size: %2px;%3 }")
                         .arg(value, QString::number(pixels),
                              weight == TextWeight::Bold ? QStringLiteral(" font-weight: bold;") : QString());
        }
    }
    return rules;
}

}  // namespace

void set_text_size(QWidget* widget, int pixels, TextWeight weight) {
    if (std::find(std::begin(TEXT_SIZES), std::end(TEXT_SIZES), pixels) == std::end(TEXT_SIZES)) {
        widget->setStyleSheet(QStringLiteral("font-size: %1px;%2")
                                  .arg(QString::number(pixels), weight == TextWeight::Bold
                                                                    ? QStringLiteral(" font-weight: bold;")
                                                                    : QString()));
        return;
    }
    widget->setProperty("vqtext", text_size_value(pixels, weight));
}

bool is_dark(const ThemeEngine& theme) {
    return theme.appearance_mode != "Light";
}

QString build_style_sheet(const ThemeEngine& theme) {
    const bool dark = is_dark(theme);
    const Accent accent = accent_for(theme.ctk_theme);
    const auto pick = [dark](ColorPair pair) { return q(pair.pick(dark)); };

    const QString window = dark ? "#242424" : "#EBEBEB";
    const QString frame = dark ? "#2B2B2B" : "#DBDBDB";
    const QString inner_frame = dark ? "#333333" : "#CFCFCF";
    const QString frame_border = dark ? "#474747" : "#A6A6A6";
    const QString entry_fill = dark ? "#343638" : "#F9F9FA";
    const QString entry_border = dark ? "#565B5E" : "#979DA2";
    const QString outline_border = dark ? "#949A9F" : "#3E454A";
    const QString disabled_text = dark ? "#999999" : "#BDBDBD";

    QString sheet;
    sheet += QStringLiteral("QMainWindow, QDialog { background: %1; }").arg(window);
    sheet += text_size_rules();
    // The text colour comes from the palette, not from a "color" rule: with such a rule Qt
    // draws placeholders in that colour at half opacity, too faint on the light entries.
    sheet += QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }");
    sheet += QStringLiteral("QFrame[vq=\"transparent\"] { background: transparent; border: none; }");
    sheet += QStringLiteral("QFrame[vq=\"panel\"] { background: %1; border: none; border-radius: 10px; }")
                 .arg(frame);
    sheet += QStringLiteral("QFrame#header { border-radius: 0px; }");
    sheet +=
        QStringLiteral("QFrame[vq=\"card\"] { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(frame, dark ? q(theme.color("bg_card")) : q(LIGHT_CARD_BORDER));
    sheet +=
        QStringLiteral("QFrame[vq=\"metric\"] { background: %1; border: 1px solid %2; border-radius: 10px; }")
            .arg(frame, frame_border);
    sheet += QStringLiteral("QFrame[vq=\"separator\"] { background: %1; border: none; }").arg(frame_border);
    sheet += QStringLiteral("QLabel { background: transparent; border: none; }");
    sheet += QStringLiteral("QLabel[vq=\"caption\"] { color: %1; }").arg(pick(CAPTION_TEXT));
    sheet += QStringLiteral("QLabel[vq=\"link\"] { color: %1; text-decoration: underline; }")
                 .arg(q(theme.color("primary")));

    // Accent (default) buttons.
    sheet += QStringLiteral(
                 "QPushButton { background: %1; color: #DCE4EE; border: none; border-radius: 6px;"
                 " padding: 0px 10px; }"
                 "QPushButton:hover { background: %2; }"
                 "QPushButton:disabled { color: %3; }")
                 .arg(pick(accent.fill), pick(accent.hover), disabled_text);
    sheet += QStringLiteral(
                 "QPushButton[vq=\"outline\"] { background: transparent; color: %1; border: 1px solid %2; }"
                 "QPushButton[vq=\"outline\"]:hover { background: %3; }")
                 .arg(pick(QUIET_TEXT), outline_border, pick(QUIET_HOVER));
    sheet += QStringLiteral(
                 "QPushButton[vq=\"quiet\"], QPushButton[vq=\"nav\"] { background: transparent; color: %1;"
                 " border: none; border-radius: 8px; }"
                 "QPushButton[vq=\"quiet\"]:hover, QPushButton[vq=\"nav\"]:hover { background: %2; }"
                 "QPushButton[vq=\"nav\"][selected=\"true\"] { background: %3; }")
                 .arg(pick(QUIET_TEXT), pick(QUIET_HOVER), pick(NAV_SELECTED));
    sheet += QStringLiteral(
                 "QPushButton[vq=\"delete\"] { background: transparent; color: %1; border: none;"
                 " border-radius: 8px; }"
                 "QPushButton[vq=\"delete\"]:hover { background: %2; }")
                 .arg(pick(DELETE_TEXT), pick(DELETE_HOVER));
    sheet +=
        QStringLiteral("QPushButton[vq=\"step\"] { padding: 0px; border-radius: 3px; font-size: 10px; }");
    sheet += control_button_rule(role::START_BUTTON, theme.color("success"));
    sheet += control_button_rule(role::STOP_BUTTON, theme.color("danger"));
    sheet += control_button_rule(role::RESTART_BUTTON, theme.color("warning"));

    // Entries, combo boxes, text boxes.
    sheet += QStringLiteral(
                 "QLineEdit, QComboBox { background: %1; border: 2px solid %2; border-radius: 6px;"
                 " padding: 0px 6px; min-height: 24px; lineedit-password-character: 42; }"
                 "QComboBox QAbstractItemView { background: %1; selection-background-color: %3; }")
                 .arg(entry_fill, entry_border, pick(accent.fill));
    sheet += QStringLiteral(
                 "QPlainTextEdit, QTextEdit, QTreeWidget { background: %1; border: 2px solid %2;"
                 " border-radius: 6px; }"
                 "QTreeWidget::item { padding: 2px 0px; }"
                 "QTreeWidget::item:selected { background: %3; color: #DCE4EE; }"
                 "QHeaderView::section { background: %4; border: none; padding: 3px 6px; }")
                 .arg(dark ? "#1D1E1E" : "#F9F9FA", entry_border, pick(accent.fill), inner_frame);
    sheet += QStringLiteral(
        "QPlainTextEdit[vq=\"log\"] { font-family: Consolas, \"DejaVu Sans Mono\", monospace;"
        " font-size: 11px; }");

    // Check boxes: an outlined box, filled with the accent colour when ticked (the style sheet
    // would otherwise leave Fusion's box undrawn on the cards).
    sheet += QStringLiteral(
                 "QCheckBox { spacing: 8px; }"
                 "QCheckBox::indicator { width: 14px; height: 14px; border: 2px solid %1; border-radius: 4px;"
                 " background: %2; }"
                 "QCheckBox::indicator:checked { border-color: %3; background: %3; }"
                 "QCheckBox::indicator:hover { border-color: %4; }")
                 .arg(entry_border, entry_fill, pick(accent.fill), pick(accent.hover));

    // Segmented selector: one frame, checkable segments.
    sheet += QStringLiteral(
                 "QFrame[vq=\"segmented\"] { background: %1; border-radius: 6px; }"
                 "QPushButton[vq=\"segment\"] { background: %2; color: #DCE4EE; border-radius: 5px;"
                 " margin: 2px; padding: 0px 12px; }"
                 "QPushButton[vq=\"segment\"]:hover { background: %3; }"
                 "QPushButton[vq=\"segment\"]:checked { background: %4; }")
                 .arg(dark ? "#4A4D50" : "#979DA2", dark ? "#4A4D50" : "#979DA2",
                      dark ? "#696969" : "#7A848D", pick(accent.fill));
    sheet += QStringLiteral("QCheckBox, QRadioButton { background: transparent; spacing: 8px; }");
    sheet += QStringLiteral("QFrame[vq=\"inner\"] { background: %1; border-radius: 6px; }").arg(inner_frame);

    // Scroll bars: a slim rounded handle on a clear track, without arrow buttons. Without a rule
    // the scroll area's transparent background left Fusion's bar as an empty white outline.
    sheet += QStringLiteral(
                 "QScrollBar:vertical { background: transparent; width: 12px; margin: 0px; border: none; }"
                 "QScrollBar:horizontal { background: transparent; height: 12px; margin: 0px; border: none; }"
                 "QScrollBar::handle { background: %1; border-radius: 4px; margin: 2px; }"
                 "QScrollBar::handle:vertical { min-height: 28px; }"
                 "QScrollBar::handle:horizontal { min-width: 28px; }"
                 "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
                 "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none;"
                 " background: transparent; }"
                 "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
                 .arg(pick(SCROLL_HANDLE), pick(SCROLL_HANDLE_HOVER));
    return sheet;
}

void apply_appearance(const ThemeEngine& theme) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr) {
        return;
    }
    // Fusion is set once (the application owns it; another style set meanwhile deletes it). Its
    // name cannot tell: once a style sheet is set, QApplication::style() is the style-sheet style,
    // whose name is empty, and setting Fusion again re-polished every widget at each apply (half
    // of the start-up, which applies the appearance three times).
    static QPointer<QStyle> fusion;
    if (fusion == nullptr) {
        if (QStyle* made = QStyleFactory::create("Fusion")) {
            QApplication::setStyle(made);
            fusion = made;
        }
    }
    const bool dark = is_dark(theme);
    const QPalette palette = palette_for(dark, QColor(q(accent_for(theme.ctk_theme).fill.pick(dark))));
    const QString sheet = build_style_sheet(theme);
    // Setting a palette or a style sheet re-polishes every widget even when nothing changed, and
    // the start applies the same appearance again once the whole window is built: only a change
    // is applied.
    if (QApplication::palette() != palette) {
        QApplication::setPalette(palette);
    }
    if (application->styleSheet() != sheet) {
        application->setStyleSheet(sheet);
    }
}

}  // namespace vq::ui
