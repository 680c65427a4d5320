#include "ui/widgets/segmented_selector.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace vq::ui {

SegmentedSelector::SegmentedSelector(const std::vector<std::pair<QString, QString>>& segments,
                                     QWidget* parent)
    : QFrame(parent) {
    setProperty("vq", QStringLiteral("segmented"));
    setFixedHeight(32);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_.setExclusive(true);
    int id = 0;
    for (const auto& [value, label] : segments) {
        auto* button = new QPushButton(label, this);
        button->setProperty("vq", QStringLiteral("segment"));
        button->setCheckable(true);
        button->setFixedHeight(28);
        group_.addButton(button, id++);
        values_.push_back(value);
        layout->addWidget(button);
    }
    connect(&group_, &QButtonGroup::idClicked, this,
            [this](int clicked) { emit value_chosen(values_.at(clicked)); });
}

QString SegmentedSelector::value() const {
    const int id = group_.checkedId();
    return id >= 0 ? values_.at(static_cast<size_t>(id)) : QString();
}

void SegmentedSelector::set_value(const QString& value) {
    for (size_t i = 0; i < values_.size(); ++i) {
        if (values_[i] == value) {
            group_.button(static_cast<int>(i))->setChecked(true);
            return;
        }
    }
}

}  // namespace vq::ui
