#pragma once
// Cards and form rows, the pieces the views are assembled from.

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"

class QCheckBox;
class QFrame;
class QGridLayout;
class QVBoxLayout;
class QWidget;

namespace vq {
class FormVars;
}

namespace vq::ui {

// A rounded, bordered card appended to a view's layout, with an optional bold title and a
// separator. Returns the body, which the caller fills (give it a layout).
QWidget* make_card(QVBoxLayout* view_layout, const QString& title = {});

// A card's body and the layout that fills it.
template <class Layout>
struct CardBody {
    QWidget* body;
    Layout* layout;
};

// make_card with a layout of the given kind (QVBoxLayout, QHBoxLayout, QGridLayout) filling its
// body edge to edge, `spacing` between its items (-1: the style's).
template <class Layout>
CardBody<Layout> make_card_with(QVBoxLayout* view_layout, const QString& title, int spacing = -1) {
    QWidget* body = make_card(view_layout, title);
    auto* layout = new Layout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return {body, layout};
}

enum class FormRowKind { Entry, SpinBox, Combo, LabelOnly };

struct FormRowOptions {
    long long from_ = 0;  // spin field bounds
    long long to = 99999;
    std::vector<std::string> choices;  // combo box
    bool masked = false;               // entry showing "*" for every character
};

// A labelled row in grid cell (row, column) of `grid`, its field bound to vars[key].
QWidget* make_form_row(QGridLayout* grid, const QString& label, FormVars& vars, const std::string& key,
                       FormRowKind kind = FormRowKind::Entry, const FormRowOptions& options = {}, int row = 0,
                       int column = 0);

// The row of a setting a settings view edits: its caption (with a colon) and its form variable
// from the settings table; a spin field also takes its bounds from there.
QWidget* make_setting_row(QGridLayout* grid, FormVars& vars, Setting setting, FormRowKind kind,
                          FormRowOptions options = {}, int row = 0, int column = 0);

// A number field with step buttons, bound to the setting's form variable and stepping within
// its row's range; the text field is named by the form key.
QWidget* make_setting_spin(QWidget* parent, FormVars& vars, Setting setting);

// A check box captioned and bound as the settings table says for `setting`, named
// "<form key>_check".
QCheckBox* make_setting_check(QWidget* parent, FormVars& vars, Setting setting);

// The text a spin field's step button leaves: the field's number cut to its whole part (an
// empty field counts as 0) moved by `delta` and clamped on the side it moved towards only.
// Nothing when the text is not a number.
std::optional<std::string> spin_step(const std::string& text, int delta, long long lower, long long upper);

}  // namespace vq::ui
