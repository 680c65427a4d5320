#pragma once
// Which calls of the module's entry are in progress, so that shutdown_web_server ends the run the
// program means. The program calls shutdown only while its own call has not returned, but from
// the module's side that call may be in any phase: not begun yet (its thread has not entered),
// starting (not yet serving), serving, or ending (serving is over, the server is being taken
// down). A shutdown stops a serving run at once; one for a call that is not serving yet is kept
// for it; one that comes while a run ends on its own (it failed, nobody had stopped it) is for
// that run and is dropped, so it cannot end the next run at once.
// Thread-safe.

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace vq::web {

class RunRegistry {
public:
    // One call of the entry, from its beginning to its return.
    class Call {
    public:
        explicit Call(RunRegistry& registry);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        // The call is ready to serve; `stop` makes it stop serving. False when a shutdown came for
        // this call before: it must end without serving.
        bool enlist(std::function<void()> stop);
        // Serving is over (stopped, or failed); what follows is taking the server down.
        void withdraw();

    private:
        RunRegistry& registry_;
        bool enlisted_ = false;
        bool withdrawn_ = false;
        bool stopped_ = false;
        size_t id_ = 0;
    };

    void shutdown();

private:
    struct Serving {
        size_t id;
        std::function<void()> stop;
        bool stopped;
    };
    std::mutex mutex_;
    std::vector<Serving> serving_;
    size_t next_id_ = 0;
    int starting_ = 0;             // begun, not enlisted yet
    int ending_on_their_own_ = 0;  // withdrawn without a stop, not returned yet
    bool stop_pending_ = false;    // a shutdown for a call that was not serving yet
};

}  // namespace vq::web
