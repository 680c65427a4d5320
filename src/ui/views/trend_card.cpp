#include "ui/views/trend_card.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "history/history_recorder.h"
#include "ui/widgets/card.h"
#include "ui/widgets/history_chart_widget.h"
#include "ui/widgets/segmented_selector.h"

namespace vq::ui {
namespace {

// How often a shown chart is renewed: the history takes one sample a minute.
constexpr int REFRESH_MS = 60 * 1000;

void request(HistoryRecorder& history, HistoryChartWidget* chart, HistoryRange range) {
    // The card may be rebuilt (layout switch) before the answer comes.
    history.request_chart(range, [chart = QPointer<HistoryChartWidget>(chart)](HistoryChart answer) {
        if (chart) {
            chart->set_chart(std::move(answer));
        }
    });
}

}  // namespace

void build_trend_card(QVBoxLayout* view_layout, HistoryRecorder& history) {
    auto [body, layout] = make_card_with<QVBoxLayout>(view_layout, QStringLiteral("📈 运行趋势"), 6);
    auto* selector = new SegmentedSelector({{QStringLiteral("24h"), QStringLiteral("24 小时")},
                                            {QStringLiteral("7d"), QStringLiteral("7 天")},
                                            {QStringLiteral("30d"), QStringLiteral("30 天")}},
                                           body);
    selector->setObjectName("history_range_selector");
    selector->set_value(QStringLiteral("24h"));
    auto* row = new QHBoxLayout;
    row->addWidget(selector);
    row->addStretch(1);
    layout->addLayout(row);

    auto* chart = new HistoryChartWidget(body);
    chart->setObjectName("history_chart");
    chart->setFixedHeight(220);
    layout->addWidget(chart);

    const auto range_of = [selector] {
        return history_range_from_name(selector->value().toStdString()).value_or(HistoryRange::Day);
    };
    QObject::connect(selector, &SegmentedSelector::value_chosen, chart,
                     [&history, chart, range_of] { request(history, chart, range_of()); });
    auto* timer = new QTimer(chart);
    timer->setInterval(REFRESH_MS);
    QObject::connect(timer, &QTimer::timeout, chart,
                     [&history, chart, range_of] { request(history, chart, range_of()); });
    timer->start();
    request(history, chart, HistoryRange::Day);
}

}  // namespace vq::ui
