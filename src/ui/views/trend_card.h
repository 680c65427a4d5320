#pragma once
// The dashboard's "📈 运行趋势" card: the range selector and the chart. The chart is asked of
// the history recorder (computed off the interface thread) when the card is built, when the
// range changes and once a minute while the card exists.

class QVBoxLayout;

namespace vq {
class HistoryRecorder;
}

namespace vq::ui {

void build_trend_card(QVBoxLayout* view_layout, HistoryRecorder& history);

}  // namespace vq::ui
