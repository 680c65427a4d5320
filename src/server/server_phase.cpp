#include "server/server_phase.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vq {
namespace {

using P = ServerPhase;
using S = StopStep;

// Every phase change the supervisor makes, and why. A pair not listed is refused.
constexpr std::array<std::pair<P, P>, 34> PHASE_CHANGES{{
    {P::Stopped, P::Starting},                     // a start
    {P::Stopped, P::Running},                      // a server found running at start-up is adopted
    {P::Stopped, P::Stopping},                     // a stop ends the names even when nothing of ours runs
    {P::Stopped, P::Restarting},                   // a restart with nothing running: its stop, then its start
    {P::Stopped, P::HeldForMaintenance},           // a hold
    {P::Starting, P::Starting},                    // a second start before the first launched
    {P::Starting, P::Running},                     // the runner launched the server
    {P::Starting, P::Stopping},                    // a stop before the launch
    {P::Starting, P::Restarting},                  // a restart before the launch
    {P::Starting, P::Stopped},                     // the launch failed
    {P::Starting, P::HeldForMaintenance},          // the launch failed while a hold was taken
    {P::Running, P::Starting},                     // a start while one runs (the web control end)
    {P::Running, P::Stopping},                     // a stop
    {P::Running, P::Restarting},                   // a restart
    {P::Running, P::WaitingToRestart},             // an abnormal exit, restarted after the delay
    {P::Running, P::Stopped},                      // the server ended by itself
    {P::Running, P::HeldForMaintenance},           // ... while a hold was taken
    {P::Stopping, P::Stopping},                    // a second stop during the first
    {P::Stopping, P::Restarting},                  // a restart during a stop
    {P::Stopping, P::Stopped},                     // the last stop ended
    {P::Stopping, P::HeldForMaintenance},          // ... while a hold was taken
    {P::Restarting, P::Starting},                  // the restart's start, or another start in its pause
    {P::Restarting, P::Restarting},                // a second restart
    {P::Restarting, P::Stopping},                  // a stop, or a hold, cancels the restart's start
    {P::Restarting, P::Stopped},                   // the restart's start failed its checks
    {P::Restarting, P::HeldForMaintenance},        // a hold in the pause cancels the restart's start
    {P::WaitingToRestart, P::Starting},            // the automatic restart, or a start before it
    {P::WaitingToRestart, P::Stopping},            // a stop cancels the automatic restart
    {P::WaitingToRestart, P::Restarting},          // a requested restart replaces it
    {P::WaitingToRestart, P::Stopped},             // the automatic restart could not start
    {P::WaitingToRestart, P::HeldForMaintenance},  // a hold cancels it, or refused its start
    {P::HeldForMaintenance, P::Stopped},           // the last hold went
    {P::HeldForMaintenance, P::Running},           // a server found running at start-up, while held
    {P::HeldForMaintenance, P::Stopping},          // a stop while held (it ends the names all the same)
}};
// Not listed, among others: a start or a restart while held or while a stop ends the server,
// a launch completing during a stop, an automatic restart of a server that did not run.

constexpr std::array<std::pair<S, S>, 9> STEP_CHANGES{{
    {S::Begun, S::Saving},
    {S::Begun, S::Killing},  // no token, nothing of this stop running, or another stop saving
    {S::Saving, S::ShuttingDown},
    {S::Saving, S::Killing},  // the save request failed
    {S::ShuttingDown, S::WaitingForExit},
    {S::ShuttingDown, S::Killing},  // the shutdown request failed
    {S::WaitingForExit, S::Done},
    {S::WaitingForExit, S::Killing},  // the server did not exit in time
    {S::Killing, S::Done},
}};

}  // namespace

std::string_view phase_name(ServerPhase phase) {
    switch (phase) {
        case P::Stopped:
            return "stopped";
        case P::Starting:
            return "starting";
        case P::Running:
            return "running";
        case P::Stopping:
            return "stopping";
        case P::Restarting:
            return "restarting";
        case P::WaitingToRestart:
            return "waiting to restart";
        case P::HeldForMaintenance:
            return "held for maintenance";
    }
    return "unknown";
}

std::string_view step_name(StopStep step) {
    switch (step) {
        case S::Begun:
            return "begun";
        case S::Saving:
            return "saving";
        case S::ShuttingDown:
            return "shutting down";
        case S::WaitingForExit:
            return "waiting for exit";
        case S::Killing:
            return "killing";
        case S::Done:
            return "done";
    }
    return "unknown";
}

bool phase_change_allowed(ServerPhase from, ServerPhase to) {
    const std::pair change{from, to};
    return std::find(PHASE_CHANGES.begin(), PHASE_CHANGES.end(), change) != PHASE_CHANGES.end();
}

bool step_change_allowed(StopStep from, StopStep to) {
    return std::find(STEP_CHANGES.begin(), STEP_CHANGES.end(), std::pair{from, to}) != STEP_CHANGES.end();
}

bool ServerPhaseMachine::enter(ServerPhase to) {
    if (!phase_change_allowed(phase_, to)) {
        ++refused_;
        return false;
    }
    phase_ = to;
    return true;
}

std::uint64_t ServerPhaseMachine::begin_stop() {
    stops_.push_back(Stop{++next_stop_, StopStep::Begun});
    return next_stop_;
}

bool ServerPhaseMachine::step(std::uint64_t stop, StopStep to) {
    const auto found =
        std::find_if(stops_.begin(), stops_.end(), [&](const Stop& s) { return s.id == stop; });
    if (found == stops_.end() || !step_change_allowed(found->step, to)) {
        ++refused_;
        return false;
    }
    found->step = to;
    return true;
}

void ServerPhaseMachine::end_stop(std::uint64_t stop) {
    std::erase_if(stops_, [&](const Stop& s) { return s.id == stop; });
}

bool ServerPhaseMachine::graceful_stop_under_way() const {
    return std::any_of(stops_.begin(), stops_.end(), [](const Stop& s) {
        return s.step == StopStep::Saving || s.step == StopStep::ShuttingDown ||
               s.step == StopStep::WaitingForExit;
    });
}

}  // namespace vq
