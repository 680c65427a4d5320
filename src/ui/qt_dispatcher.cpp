#include "ui/qt_dispatcher.h"

#include <QMetaObject>
#include <QTimer>
#include <cstdio>
#include <exception>

namespace vq::ui {
namespace {

// Operations catch their own failures; this is the last guard so that a slip in one of them
// cannot end the event loop with an exception.
Dispatcher::Task guarded(Dispatcher::Task task) {
    return [task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "unhandled error in posted task: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "unhandled error in posted task\n");
        }
    };
}

}  // namespace

QtDispatcher::QtDispatcher(QObject* context) : context_(context) {}

bool QtDispatcher::post(Task task) {
    QObject* context = context_.data();
    if (context == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(context, guarded(std::move(task)), Qt::QueuedConnection);
}

void QtDispatcher::post_delayed(std::chrono::milliseconds delay, Task task) {
    // The delay counts from now, not from when the interface thread gets to the request.
    const auto deadline = std::chrono::steady_clock::now() + delay;
    QObject* context = context_.data();
    if (context == nullptr) {
        return;
    }
    QMetaObject::invokeMethod(
        context,
        [context, deadline, task = guarded(std::move(task))] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), context, task);
        },
        Qt::QueuedConnection);
}

}  // namespace vq::ui
