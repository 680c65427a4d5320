#include "ui/widgets/history_chart_widget.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace vq::ui {
namespace {

// Series colours of middle brightness, legible on the light and the dark card.
const QColor CPU_COLOR("#3B82F6");
const QColor MEMORY_COLOR("#10B981");
const QColor PLAYERS_COLOR("#F59E0B");
const QColor BAD_EVENT_COLOR("#EF4444");
const QColor EVENT_COLOR("#8B5CF6");

constexpr double LEFT_MARGIN = 40;
constexpr double RIGHT_MARGIN = 34;
constexpr double TOP_MARGIN = 22;
constexpr double BOTTOM_MARGIN = 22;

bool bad_event(HistoryEventKind kind) {
    return kind == HistoryEventKind::ServerCrashed || kind == HistoryEventKind::BackupFailed ||
           kind == HistoryEventKind::ServerHung || kind == HistoryEventKind::ServerUpdateFailed;
}

QString local_time_text(std::int64_t seconds, const char* format) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QString::fromLatin1(format));
}

int player_scale(const HistoryChart& chart) {
    int most = 0;
    for (const auto& point : chart.points) {
        most = std::max(most, point.player_count);
    }
    return std::max(4, most);
}

}  // namespace

HistoryChartWidget::HistoryChartWidget(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumHeight(200);
    chart_ = empty_history_chart(HistoryRange::Day, QDateTime::currentSecsSinceEpoch());
}

void HistoryChartWidget::set_chart(HistoryChart chart) {
    chart_ = std::move(chart);
    hovered_.reset();
    update();
}

QRectF HistoryChartWidget::plot_area() const {
    return QRectF(LEFT_MARGIN, TOP_MARGIN, std::max(10.0, width() - LEFT_MARGIN - RIGHT_MARGIN),
                  std::max(10.0, height() - TOP_MARGIN - BOTTOM_MARGIN));
}

double HistoryChartWidget::x_of(std::int64_t time) const {
    const QRectF area = plot_area();
    const double span = static_cast<double>(std::max<std::int64_t>(1, chart_.to - chart_.from));
    return area.left() + area.width() * static_cast<double>(time - chart_.from) / span;
}

std::optional<std::size_t> HistoryChartWidget::point_near(int x) const {
    if (chart_.points.empty()) {
        return std::nullopt;
    }
    // Points are in time order: the first at or right of x, or the one before it.
    const auto after =
        std::lower_bound(chart_.points.begin(), chart_.points.end(), x,
                         [this](const ChartPoint& point, int at) { return x_of(point.time) < at; });
    std::size_t best = static_cast<std::size_t>(after - chart_.points.begin());
    if (best == chart_.points.size() || (best > 0 && std::abs(x_of(chart_.points[best - 1].time) - x) <
                                                         std::abs(x_of(chart_.points[best].time) - x))) {
        best = best == 0 ? 0 : best - 1;
    }
    // Beyond a few pixels and more than a span away there is nothing to show.
    const double span_pixels = x_of(chart_.from + history_bucket_seconds(chart_.range)) - x_of(chart_.from);
    if (std::abs(x_of(chart_.points[best].time) - x) > std::max(8.0, span_pixels * 1.5)) {
        return std::nullopt;
    }
    return best;
}

QString HistoryChartWidget::hover_text_at(int x) const {
    const auto index = point_near(x);
    if (!index) {
        return {};
    }
    const ChartPoint& point = chart_.points[*index];
    const std::int64_t width = history_bucket_seconds(chart_.range);
    QString text = chart_.range == HistoryRange::Day
                       ? local_time_text(point.time, "yyyy-MM-dd HH:mm")
                       : local_time_text(point.time, "yyyy-MM-dd HH:mm") + QStringLiteral(" – ") +
                             local_time_text(point.time + width, "HH:mm");
    text += QStringLiteral("\nCPU: %1%  内存: %2%  在线玩家: %3")
                .arg(point.cpu_percent, 0, 'f', 1)
                .arg(point.memory_percent, 0, 'f', 1)
                .arg(point.player_count);
    if (!point.player_names.empty()) {
        QStringList names;
        for (const auto& name : point.player_names) {
            names.append(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        }
        text += QStringLiteral("\n玩家: ") + names.join(QStringLiteral(", "));
    }
    for (const auto& event : chart_.events) {
        if (event.time >= point.time && event.time < point.time + width) {
            text += QStringLiteral("\n") + local_time_text(event.time, "HH:mm ") +
                    QString::fromUtf8(event_kind_text(event.kind).data(),
                                      static_cast<qsizetype>(event_kind_text(event.kind).size()));
        }
    }
    return text;
}

void HistoryChartWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = plot_area();
    const QColor text_color = palette().color(QPalette::WindowText);
    QColor grid_color = text_color;
    grid_color.setAlpha(40);
    QFont small = font();
    small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
    painter.setFont(small);

    // Scales: percent on the left, players on the right, four steps.
    const int players_top = player_scale(chart_);
    for (int step = 0; step <= 4; ++step) {
        const double y = area.bottom() - area.height() * step / 4.0;
        painter.setPen(QPen(grid_color, 1));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(text_color);
        painter.drawText(QRectF(0, y - 8, LEFT_MARGIN - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(step * 25) + QLatin1Char('%'));
        painter.setPen(PLAYERS_COLOR);
        painter.drawText(QRectF(area.right() + 4, y - 8, RIGHT_MARGIN - 4, 16),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(std::lround(players_top * step / 4.0)));
    }
    // Time labels: five along the axis.
    painter.setPen(text_color);
    const char* format = chart_.range == HistoryRange::Day ? "HH:mm" : "MM-dd";
    for (int step = 0; step <= 4; ++step) {
        const std::int64_t time = chart_.from + (chart_.to - chart_.from) * step / 4;
        const double x = x_of(time);
        painter.drawText(QRectF(x - 40, area.bottom() + 3, 80, BOTTOM_MARGIN - 3),
                         Qt::AlignHCenter | Qt::AlignTop, local_time_text(time, format));
    }
    // Legend.
    double legend_x = area.left();
    for (const auto& [color, name] :
         {std::pair{CPU_COLOR, QStringLiteral("CPU %")}, std::pair{MEMORY_COLOR, QStringLiteral("内存 %")},
          std::pair{PLAYERS_COLOR, QStringLiteral("在线玩家")}}) {
        painter.fillRect(QRectF(legend_x, 6, 10, 10), color);
        painter.setPen(text_color);
        painter.drawText(QRectF(legend_x + 14, 0, 90, 20), Qt::AlignLeft | Qt::AlignVCenter, name);
        legend_x += 24 + painter.fontMetrics().horizontalAdvance(name);
    }

    if (chart_.points.empty()) {
        painter.setPen(text_color);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("暂无数据"));
        return;
    }
    // Lines break where samples are missing (the program was not running).
    const std::int64_t gap = 2 * history_bucket_seconds(chart_.range);
    const auto series = [&](const QColor& color, auto value_of) {
        QPainterPath path;
        std::int64_t previous = 0;
        for (std::size_t i = 0; i < chart_.points.size(); ++i) {
            const ChartPoint& point = chart_.points[i];
            const QPointF at(x_of(point.time),
                             area.bottom() - area.height() * std::clamp(value_of(point), 0.0, 1.0));
            if (i == 0 || point.time - previous > gap) {
                path.moveTo(at);
            } else {
                path.lineTo(at);
            }
            previous = point.time;
        }
        painter.setPen(QPen(color, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    };
    series(CPU_COLOR, [](const ChartPoint& p) { return p.cpu_percent / 100.0; });
    series(MEMORY_COLOR, [](const ChartPoint& p) { return p.memory_percent / 100.0; });
    series(PLAYERS_COLOR,
           [&](const ChartPoint& p) { return static_cast<double>(p.player_count) / players_top; });

    // Events: a thin line and a mark along the bottom.
    for (const auto& event : chart_.events) {
        const double x = x_of(event.time);
        const QColor color = bad_event(event.kind) ? BAD_EVENT_COLOR : EVENT_COLOR;
        QColor line = color;
        line.setAlpha(90);
        painter.setPen(QPen(line, 1, Qt::DashLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF(
            {QPointF(x, area.bottom() - 7), QPointF(x - 4, area.bottom()), QPointF(x + 4, area.bottom())}));
    }
    if (hovered_ && *hovered_ < chart_.points.size()) {
        const double x = x_of(chart_.points[*hovered_].time);
        painter.setPen(QPen(text_color, 1, Qt::DotLine));
        painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    }
}

void HistoryChartWidget::mouseMoveEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    const auto near = point_near(x);
    if (near != hovered_) {
        hovered_ = near;
        update();
    }
    const QString text = hover_text_at(x);
    if (text.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    }
}

void HistoryChartWidget::leaveEvent(QEvent*) {
    hovered_.reset();
    update();
}

}  // namespace vq::ui
