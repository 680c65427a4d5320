#pragma once
// Small pieces shared by the views and dialogs: text conversion, transparent frames and grids
// inside cards, captions, the compact accent buttons, the save button that ends each settings
// view, and the dialogs' frame and save/cancel row.

#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "core/view.h"

class QDialog;
class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vq {
class ThemeEngine;
}

namespace vq::ui {

struct WidgetRegistry;

inline QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A frame that shows its parent's background.
QFrame* transparent_frame(QWidget* parent = nullptr);

// A grid filling a card body (as made by make_card) edge to edge.
QGridLayout* make_card_grid(QWidget* card_body);

// A label that others change later through the View's label updates, registered under `key`:
// its own style is kept in a property so that a colour update does not lose the font.
QLabel* registered_label(WidgetRegistry& registry, LabelKey key, const QString& text,
                         const QString& base_style, const std::string& color, QWidget* parent);

// Gives a registered label a colour text: its own style with that colour, or for the design's
// "gray" the caption role, whose colour follows the appearance (and a later switch of it). An
// empty colour leaves the label's own style alone.
void set_label_color(QLabel* label, const std::string& color);

// Gives a registered label the colour of a tone in the current theme and appearance. Normal
// gives the label back the look its view made it with.
void set_label_tone(QLabel* label, Tone tone, const ThemeEngine& theme);

// A grey caption in the given font size.
QLabel* caption(const QString& text, int size, QWidget* parent);

// The compact accent button of the settings cards ("浏览...", "➕ 添加"): fixed size, font 10.
QPushButton* small_accent_button(const QString& text, int width, QWidget* parent);

// The accent button that ends a settings view: a 10-high spacer, then the button (44 high, bold
// 14, centred) with 10 above and below.
QPushButton* add_save_button(QVBoxLayout* view_layout, const QString& text, std::function<void()> on_click);

// Makes `dialog` modal with its object name, title and starting size; returns its main layout.
QVBoxLayout* set_up_dialog(QDialog& dialog, const char* object_name, const QString& title, int width,
                           int height);

// A dialog's "保存" (left) and "取消" (right) row. "保存" runs on_save and then accepts the
// dialog; "取消" rejects it without a change.
QWidget* save_cancel_row(QDialog* dialog, std::function<void()> on_save);

}  // namespace vq::ui
