#include "ui/widgets/progress_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/style/appearance.h"

namespace vq::ui {

ProgressPanel::ProgressPanel(TaskProgressBoard& board, QWidget* parent)
    : QFrame(parent),
      title_(new QLabel(this)),
      bar_(new QProgressBar(this)),
      amount_(new QLabel(this)),
      cancel_(new QPushButton(QStringLiteral("取消"), this)) {
    setObjectName("task_progress_panel");
    set_style_role(this, role::METRIC_CARD);
    title_->setObjectName("task_progress_title");
    bar_->setObjectName("task_progress_bar");
    amount_->setObjectName("task_progress_amount");
    cancel_->setObjectName("task_progress_cancel");
    set_style_role(cancel_, role::OUTLINE_BUTTON);
    set_style_role(amount_, role::CAPTION);
    title_->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: bold;"));
    bar_->setTextVisible(true);
    bar_->setFormat(QStringLiteral("%p%"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(6);
    layout->addWidget(title_);
    auto* row = new QHBoxLayout;
    row->addWidget(bar_, 1);
    row->addWidget(amount_);
    row->addWidget(cancel_);
    layout->addLayout(row);

    QObject::connect(cancel_, &QPushButton::clicked, this, [&board] { board.cancel_shown(); });
    subscription_ = board.subscribe([this](const TaskProgress& progress) { show_progress(progress); });
    show_progress(board.current());
}

void ProgressPanel::show_progress(const TaskProgress& progress) {
    setVisible(progress.running);
    if (!progress.running) {
        return;
    }
    QString title = QString::fromUtf8(task_kind_text(progress.kind).data(),
                                      static_cast<qsizetype>(task_kind_text(progress.kind).size()));
    if (!progress.stage.empty()) {
        title += QStringLiteral(" · ") + QString::fromStdString(progress.stage);
    }
    title_->setText(title);
    if (progress.total == 0) {
        bar_->setRange(0, 0);  // busy: how much is left is not known yet
    } else {
        bar_->setRange(0, 100);
        bar_->setValue(progress_percent(progress));
    }
    amount_->setText(QString::fromStdString(progress_amount_text(progress)));
    cancel_->setVisible(progress.can_cancel);
}

}  // namespace vq::ui
