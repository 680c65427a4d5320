#pragma once
// The dashboard's trend chart, drawn with QPainter: CPU % and memory % on the left scale, players
// online on the right one, events as marks along the time axis. Colours come from the palette
// (light or dark appearance) and three series colours that read on both. Hovering shows the
// nearest point's time, figures and players, and the events near it.

#include <QWidget>
#include <optional>

#include "history/history_chart.h"

namespace vq::ui {

class HistoryChartWidget final : public QWidget {
    Q_OBJECT

public:
    explicit HistoryChartWidget(QWidget* parent = nullptr);

    void set_chart(HistoryChart chart);
    const HistoryChart& chart() const { return chart_; }
    // The hover text at a horizontal position of the widget; empty where no point is near.
    QString hover_text_at(int x) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF plot_area() const;
    double x_of(std::int64_t time) const;
    std::optional<std::size_t> point_near(int x) const;

    HistoryChart chart_;
    std::optional<std::size_t> hovered_;
};

}  // namespace vq::ui
