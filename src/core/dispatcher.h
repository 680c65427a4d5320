#pragma once
// Hands work to the interface thread. Callable from any thread; never waits for the interface
// thread. Posted callables run in posting order at the next turn of the event loop.

#include <chrono>
#include <functional>

namespace vq {

class Dispatcher {
public:
    using Task = std::function<void()>;
    virtual ~Dispatcher() = default;

    // False when the task was dropped (the interface thread's loop is gone or refused it): it will
    // never run, so a caller that waits for it must not go on waiting.
    virtual bool post(Task task) = 0;
    // Runs the task on the interface thread once `delay` has passed from now.
    virtual void post_delayed(std::chrono::milliseconds delay, Task task) = 0;
};

}  // namespace vq
