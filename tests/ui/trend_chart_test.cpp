// The dashboard's trend card on the real program: the chart of each range from a history file
// with samples of today, three days ago and twenty days ago; the hover text; both appearances.

#include <QAbstractButton>
#include <QDateTime>
#include <QImage>
#include <QtTest>

#include "history/history_recorder.h"
#include "history/history_store.h"
#include "ui/widgets/history_chart_widget.h"
#include "ui/widgets/segmented_selector.h"
#include "ui_program.h"

namespace vq::ui {
namespace {

constexpr std::int64_t DAY = 24 * 3600;

// 60 samples a minute apart, ending `ago` seconds before `now`.
void add_hour(HistoryStore& store, std::int64_t now, std::int64_t ago, int players) {
    std::vector<HistorySample> samples;
    for (int i = 0; i < 60; ++i) {
        samples.push_back({now - ago - (59 - i) * 60, true, players, {"Ada", "Bo"}, 30.0, 55.0});
    }
    store.add_samples(samples);
}

void click_segment(SegmentedSelector* selector, const QString& text) {
    for (auto* button : selector->findChildren<QAbstractButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL("no such segment");
}

}  // namespace

class TrendChartTest : public QObject {
    Q_OBJECT

private slots:
    void eachRangeShowsItsSamplesAggregated() {
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        Program program({}, [now](const std::filesystem::path& folder) {
            HistoryStore store(folder / HISTORY_FILE_NAME, [](const std::string&) {});
            add_hour(store, now, 120, 2);
            add_hour(store, now, 3 * DAY, 1);
            add_hour(store, now, 20 * DAY, 3);
            store.add_events({{now - 1800, HistoryEventKind::ServerCrashed}});
        });
        auto* chart = program.window->findChild<HistoryChartWidget*>("history_chart");
        auto* selector = program.window->findChild<SegmentedSelector*>("history_range_selector");
        QVERIFY(chart != nullptr && selector != nullptr);

        // A day: every sample of the last hour is a point of its own.
        QTRY_COMPARE(chart->chart().points.size(), size_t(60));
        QCOMPARE(chart->chart().events.size(), size_t(1));

        // A week: quarter hours, the three-day-old hour included, the twenty-day-old one not.
        click_segment(selector, QStringLiteral("7 天"));
        QTRY_COMPARE(chart->chart().range, HistoryRange::Week);
        const auto& week = chart->chart().points;
        QVERIFY(week.size() >= 8 && week.size() <= 10);
        QVERIFY(week.front().time < now - 2 * DAY);

        // A month: hours, all three.
        click_segment(selector, QStringLiteral("30 天"));
        QTRY_COMPARE(chart->chart().range, HistoryRange::Month);
        const auto& month = chart->chart().points;
        QVERIFY(month.size() >= 3 && month.size() <= 6);
        QVERIFY(month.front().time < now - 19 * DAY);
        QCOMPARE(month.front().player_count, 3);

        click_segment(selector, QStringLiteral("24 小时"));
        QTRY_COMPARE(chart->chart().range, HistoryRange::Day);
        chart->resize(800, 220);
        const auto& last = chart->chart().points.back();
        const QString hover = chart->hover_text_at(static_cast<int>(800 - 34 - 1));
        QVERIFY2(hover.contains(QStringLiteral("玩家: Ada, Bo")), qPrintable(hover));
        QVERIFY(hover.contains(QStringLiteral("在线玩家: 2")));
        QVERIFY(hover.contains(QDateTime::fromSecsSinceEpoch(last.time).toString(QStringLiteral("HH:mm"))));
    }

    void followsTheAppearance() {
        Program program;
        auto* chart = program.window->findChild<HistoryChartWidget*>("history_chart");
        QVERIFY(chart != nullptr);
        chart->resize(600, 220);
        program.controller->_switch_appearance("Dark");
        const QImage dark = chart->grab().toImage();
        program.controller->_switch_appearance("Light");
        const QImage light = chart->grab().toImage();
        QVERIFY(dark != light);
        // The axis text takes the palette's text colour: light on dark, dark on light.
        QVERIFY(chart->palette().color(QPalette::WindowText).lightness() < 128);
    }
};

}  // namespace vq::ui

QTEST_MAIN(vq::ui::TrendChartTest)
#include "trend_chart_test.moc"
