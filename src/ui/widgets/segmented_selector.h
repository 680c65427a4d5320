#pragma once
// A row of segments of which exactly one is selected (the layout and appearance selectors).

#include <QButtonGroup>
#include <QFrame>
#include <QString>
#include <utility>
#include <vector>

namespace vq::ui {

class SegmentedSelector final : public QFrame {
    Q_OBJECT

public:
    // segments: (value, label) in display order.
    SegmentedSelector(const std::vector<std::pair<QString, QString>>& segments, QWidget* parent = nullptr);

    QString value() const;
    // Selects the segment of `value` without emitting value_chosen.
    void set_value(const QString& value);

signals:
    // The user chose a segment (also the one already selected).
    void value_chosen(const QString& value);

private:
    QButtonGroup group_;
    std::vector<QString> values_;
};

}  // namespace vq::ui
