#pragma once
// What every concern works with: the activity log, the posting of work to the interface thread,
// the interface itself, the time of day, and the waits and delays. The composition root makes
// one set and hands it to each concern by reference; a concern keeps a copy (references and the
// Timings value), so a test may give one concern shorter timings than the others.
// A concern's own context holds only what is particular to it.

#include "core/activity_log.h"
#include "core/clock.h"
#include "core/dispatcher.h"
#include "core/timings.h"
#include "core/view.h"

namespace vq {

struct Services {
    ActivityLog& log;
    Dispatcher& dispatcher;
    View& view;
    const Clock& clock;
    Timings timings;
};

}  // namespace vq
