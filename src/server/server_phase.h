#pragma once
// The server supervisor's phase, and the steps of a stop, as explicit states with the changes
// allowed between them written down in one table each. The supervisor changes its phase only
// through ServerPhaseMachine::enter, so that a change nobody planned for is caught where it
// happens instead of showing up later as a wrong button or a server started behind a stop.
//
// The phase says what the supervisor is doing with the server; what may overlap with it is kept
// beside it as data: the maintenance holds (a hold can be taken while the server runs), the stops
// under way (a second stop may come during the first), and the start tickets.

#include <cstdint>
#include <string_view>
#include <vector>

namespace vq {

enum class ServerPhase {
    Stopped,             // nothing of ours runs and nothing waits to start
    Starting,            // a start was accepted; its runner has not launched the server yet
    Running,             // a server launched here runs, or one found running at start-up
    Stopping,            // one or more stops are ending the server (see StopStep)
    Restarting,          // a requested restart: its stop, the pause, until its own start
    WaitingToRestart,    // the server crashed; the automatic restart waits out its delay
    HeldForMaintenance,  // nothing runs and a maintenance hold keeps every start away
};

// The steps of one stop. A stop tries to end the server gracefully (save, shut down, wait for
// the exit); when it cannot, and for a second stop while one already does so, it kills.
enum class StopStep {
    Begun,           // waiting for a launch under way to complete
    Saving,          // asking the server to save
    ShuttingDown,    // asking the server to shut down
    WaitingForExit,  // the shutdown was asked for; the server is given a while to exit
    Killing,         // ending the processes by image name
    Done,            // the server has ended (or the kill has been done)
};

std::string_view phase_name(ServerPhase phase);
std::string_view step_name(StopStep step);

// Whether the table allows the change. A phase changing to itself is a change too: only the
// ones listed are allowed (a second start before the first launched, a second stop).
bool phase_change_allowed(ServerPhase from, ServerPhase to);
bool step_change_allowed(StopStep from, StopStep to);

// The phase, changed only by enter, and the stops under way with their steps, each changed only
// by step. Not thread-safe: its owner guards it.
class ServerPhaseMachine {
public:
    explicit ServerPhaseMachine(ServerPhase initial = ServerPhase::Stopped) : phase_(initial) {}

    ServerPhase phase() const { return phase_; }
    bool is(ServerPhase phase) const { return phase_ == phase; }
    // Changes to `to` when the table allows it and returns true. A change it does not allow is
    // refused: the phase stays as it was (every decision taken on it stays sound) and the refusal
    // is counted, for tests and debug builds to catch.
    bool enter(ServerPhase to);

    // A stop begins at Begun; its id names it to step and end_stop.
    std::uint64_t begin_stop();
    // As enter, for the step of one stop. An unknown id is refused too.
    bool step(std::uint64_t stop, StopStep to);
    void end_stop(std::uint64_t stop);
    bool stop_under_way() const { return !stops_.empty(); }
    // A stop is saving, shutting down or waiting for the exit: the graceful part, which only one
    // stop at a time goes through.
    bool graceful_stop_under_way() const;

    std::uint64_t refused() const { return refused_; }

private:
    struct Stop {
        std::uint64_t id = 0;
        StopStep step = StopStep::Begun;
    };

    ServerPhase phase_;
    std::vector<Stop> stops_;  // oldest first; a second stop may come during the first
    std::uint64_t next_stop_ = 0;
    std::uint64_t refused_ = 0;
};

}  // namespace vq
