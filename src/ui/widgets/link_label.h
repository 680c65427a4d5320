#pragma once
// An underlined label in the "primary" colour with a hand cursor; a left click runs its action.

#include <QLabel>

namespace vq::ui {

class LinkLabel final : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace vq::ui
