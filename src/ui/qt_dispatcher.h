#pragma once
// Dispatcher on the Qt event loop: queued invocation on an object of the interface thread.

#include <QObject>
#include <QPointer>

#include "core/dispatcher.h"

namespace vq::ui {

class QtDispatcher final : public Dispatcher {
public:
    // `context` lives on the interface thread (the application object).
    explicit QtDispatcher(QObject* context);

    bool post(Task task) override;
    void post_delayed(std::chrono::milliseconds delay, Task task) override;

private:
    QPointer<QObject> context_;
};

}  // namespace vq::ui
