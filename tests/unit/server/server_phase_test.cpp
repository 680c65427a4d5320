#include "server/server_phase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq {
namespace {

using P = ServerPhase;
using S = StopStep;

constexpr P ALL_PHASES[] = {P::Stopped,    P::Starting,         P::Running,           P::Stopping,
                            P::Restarting, P::WaitingToRestart, P::HeldForMaintenance};

struct PhaseCase {
    P from;
    P to;
    bool allowed;
};

std::string describe(P from, P to) {
    return std::string(phase_name(from)) + " -> " + std::string(phase_name(to));
}

// The changes that carry the supervisor's rules: starts only where nothing holds them back, the
// automatic restart only after a running server crashed, a hold's end only out of the hold.
const PhaseCase PHASE_CASES[] = {
    {P::Stopped, P::Starting, true},
    {P::Stopped, P::Running, true},  // adoption
    {P::Stopped, P::Stopping, true},
    {P::Stopped, P::HeldForMaintenance, true},
    {P::Stopped, P::WaitingToRestart, false},
    {P::Stopped, P::Stopped, false},
    {P::Starting, P::Running, true},
    {P::Starting, P::Starting, true},
    {P::Starting, P::Stopping, true},
    {P::Starting, P::WaitingToRestart, false},
    {P::Running, P::WaitingToRestart, true},
    {P::Running, P::Stopped, true},
    {P::Running, P::HeldForMaintenance, true},
    {P::Running, P::Running, false},
    {P::Stopping, P::Stopping, true},
    {P::Stopping, P::Restarting, true},
    {P::Stopping, P::Stopped, true},
    {P::Stopping, P::HeldForMaintenance, true},
    {P::Stopping, P::Starting, false},  // no start while a stop ends the names
    {P::Stopping, P::Running, false},   // a launch completing during a stop is ended by it
    {P::Stopping, P::WaitingToRestart, false},
    {P::Restarting, P::Starting, true},
    {P::Restarting, P::Stopping, true},
    {P::Restarting, P::HeldForMaintenance, true},
    {P::Restarting, P::Running, false},
    {P::Restarting, P::WaitingToRestart, false},
    {P::WaitingToRestart, P::Starting, true},
    {P::WaitingToRestart, P::Stopping, true},
    {P::WaitingToRestart, P::HeldForMaintenance, true},
    {P::WaitingToRestart, P::Running, false},
    {P::WaitingToRestart, P::WaitingToRestart, false},
    {P::HeldForMaintenance, P::Stopped, true},
    {P::HeldForMaintenance, P::Stopping, true},
    {P::HeldForMaintenance, P::Running, true},  // adoption while held
    {P::HeldForMaintenance, P::Starting, false},
    {P::HeldForMaintenance, P::Restarting, false},
    {P::HeldForMaintenance, P::WaitingToRestart, false},
    {P::HeldForMaintenance, P::HeldForMaintenance, false},
};

TEST(ServerPhaseTest, TheTableAllowsAndRefusesTheseChanges) {
    for (const auto& c : PHASE_CASES) {
        EXPECT_EQ(phase_change_allowed(c.from, c.to), c.allowed) << describe(c.from, c.to);
    }
}

TEST(ServerPhaseTest, EnterFollowsTheTableAndARefusalKeepsThePhase) {
    for (const P from : ALL_PHASES) {
        for (const P to : ALL_PHASES) {
            ServerPhaseMachine machine(from);
            const bool allowed = phase_change_allowed(from, to);
            EXPECT_EQ(machine.enter(to), allowed) << describe(from, to);
            EXPECT_EQ(machine.phase(), allowed ? to : from) << describe(from, to);
            EXPECT_EQ(machine.refused(), allowed ? 0u : 1u) << describe(from, to);
        }
    }
}

TEST(ServerPhaseTest, EveryPhaseHasAWayOut) {
    for (const P from : ALL_PHASES) {
        bool out = false;
        for (const P to : ALL_PHASES) {
            out = out || (to != from && phase_change_allowed(from, to));
        }
        EXPECT_TRUE(out) << phase_name(from);
    }
}

struct StepCase {
    S from;
    S to;
    bool allowed;
};

const StepCase STEP_CASES[] = {
    {S::Begun, S::Saving, true},
    {S::Begun, S::Killing, true},
    {S::Saving, S::ShuttingDown, true},
    {S::Saving, S::Killing, true},
    {S::ShuttingDown, S::WaitingForExit, true},
    {S::ShuttingDown, S::Killing, true},
    {S::WaitingForExit, S::Done, true},
    {S::WaitingForExit, S::Killing, true},
    {S::Killing, S::Done, true},
    {S::Begun, S::Done, false},          // a stop ends the server one way or the other
    {S::Begun, S::ShuttingDown, false},  // no shutdown without the save before it
    {S::Saving, S::WaitingForExit, false},
    {S::Killing, S::Saving, false},
    {S::Killing, S::Killing, false},
    {S::Done, S::Killing, false},
    {S::Done, S::Saving, false},
};

TEST(ServerPhaseTest, TheStepsOfAStopGoForwardOnly) {
    for (const auto& c : STEP_CASES) {
        EXPECT_EQ(step_change_allowed(c.from, c.to), c.allowed)
            << step_name(c.from) << " -> " << step_name(c.to);
    }
}

TEST(ServerPhaseTest, OnlyAStopInItsGracefulStepsCountsAsGraceful) {
    ServerPhaseMachine machine(P::Running);
    ASSERT_TRUE(machine.enter(P::Stopping));
    const auto first = machine.begin_stop();
    EXPECT_TRUE(machine.stop_under_way());
    EXPECT_FALSE(machine.graceful_stop_under_way());
    ASSERT_TRUE(machine.step(first, S::Saving));
    EXPECT_TRUE(machine.graceful_stop_under_way());

    // A second stop during the first kills; the first still waits for the exit.
    const auto second = machine.begin_stop();
    ASSERT_TRUE(machine.step(first, S::ShuttingDown));
    ASSERT_TRUE(machine.step(first, S::WaitingForExit));
    ASSERT_TRUE(machine.step(second, S::Killing));
    ASSERT_TRUE(machine.step(second, S::Done));
    machine.end_stop(second);
    EXPECT_TRUE(machine.graceful_stop_under_way());

    ASSERT_TRUE(machine.step(first, S::Done));
    EXPECT_FALSE(machine.graceful_stop_under_way());
    EXPECT_TRUE(machine.stop_under_way());
    machine.end_stop(first);
    EXPECT_FALSE(machine.stop_under_way());
    EXPECT_EQ(machine.refused(), 0u);
}

TEST(ServerPhaseTest, AStepOfAnEndedOrUnknownStopIsRefused) {
    ServerPhaseMachine machine;
    const auto stop = machine.begin_stop();
    machine.end_stop(stop);
    EXPECT_FALSE(machine.step(stop, S::Killing));
    EXPECT_FALSE(machine.step(stop + 1, S::Killing));
    EXPECT_EQ(machine.refused(), 2u);
}

TEST(ServerPhaseTest, EveryPhaseAndStepHasAName) {
    for (const P phase : ALL_PHASES) {
        EXPECT_NE(phase_name(phase), "unknown");
    }
    for (const S step : {S::Begun, S::Saving, S::ShuttingDown, S::WaitingForExit, S::Killing, S::Done}) {
        EXPECT_NE(step_name(step), "unknown");
    }
}

}  // namespace
}  // namespace vq
