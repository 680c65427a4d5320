#pragma once
// The progress bar of the long work under way (an install, an update, a backup, a restore, the
// self-update's download): what runs and its stage, the bar with its percent, the amount done in a
// readable unit, and "取消" when the work can be cancelled. Hidden while nothing runs. It follows
// the progress board from its construction until it goes.

#include <QFrame>

#include "core/subscription.h"
#include "core/task_progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace vq::ui {

class ProgressPanel final : public QFrame {
public:
    explicit ProgressPanel(TaskProgressBoard& board, QWidget* parent = nullptr);

    // Interface thread: shows `progress`, or hides the panel when nothing runs.
    void show_progress(const TaskProgress& progress);

private:
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* amount_;
    QPushButton* cancel_;
    Subscription subscription_;  // last: ends before the widgets it fills go
};

}  // namespace vq::ui
