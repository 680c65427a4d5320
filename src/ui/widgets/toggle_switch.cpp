#include "ui/widgets/toggle_switch.h"

#include <QPainter>
#include <QPalette>

namespace vq::ui {
namespace {
constexpr int TRACK_WIDTH = 36;
constexpr int TRACK_HEIGHT = 18;
constexpr int GAP = 8;
}  // namespace

ToggleSwitch::ToggleSwitch(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
}

QSize ToggleSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    return {TRACK_WIDTH + GAP + metrics.horizontalAdvance(text()) + 2,
            std::max(TRACK_HEIGHT + 6, metrics.height() + 6)};
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    const QRectF track(1, (height() - TRACK_HEIGHT) / 2.0, TRACK_WIDTH, TRACK_HEIGHT);
    const QColor on_color = palette().color(QPalette::Highlight);
    const QColor off_color = dark ? QColor("#4A4D50") : QColor("#939BA2");
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on_color : off_color);
    painter.drawRoundedRect(track, TRACK_HEIGHT / 2.0, TRACK_HEIGHT / 2.0);
    const qreal knob = TRACK_HEIGHT - 6;
    const qreal knob_x = isChecked() ? track.right() - knob - 3 : track.left() + 3;
    painter.setBrush(dark ? QColor("#D5D9DE") : QColor("#5C5C5C"));
    painter.drawEllipse(QRectF(knob_x, track.top() + 3, knob, knob));

    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect text_area(TRACK_WIDTH + GAP, 0, width() - TRACK_WIDTH - GAP, height());
    painter.drawText(text_area, Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace vq::ui
