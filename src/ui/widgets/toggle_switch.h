#pragma once
// An on/off switch with its text to the right (the web control end's "启用 Web 控制端").

#include <QAbstractButton>

namespace vq::ui {

class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ToggleSwitch(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vq::ui
