// The owner's decision table: every phase with every intent, with and without work holding the
// server's files; what each does to the desired state, and the few places where who asks matters.

#include "server/server_intents.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace vq {
namespace {

using P = ServerPhase;
using A = Action;
constexpr auto RUN = DesiredState::Run;
constexpr auto OFF = DesiredState::Stopped;
constexpr std::optional<DesiredState> KEEP = std::nullopt;

constexpr std::array PHASES{P::Stopped,    P::Starting,         P::Running,           P::Stopping,
                            P::Restarting, P::WaitingToRestart, P::HeldForMaintenance};
constexpr std::array INTENTS{Intent::Start, Intent::Stop, Intent::Restart, Intent::ServiceRestart,
                             Intent::Lease};

struct Cell {
    Action action;
    std::optional<DesiredState> desired;
};
using Row = std::array<Cell, INTENTS.size()>;

std::string where(ServerPhase phase, Intent intent, bool held) {
    return std::string(phase_name(phase)) + " x " + std::string(intent_name(intent)) +
           (held ? " (held)" : "");
}

bool says_why(Action action) {
    return action == A::AlreadyThere || action == A::JoinStop || action == A::Refuse;
}

// Asked by the web end (not a person at the desktop), for a server meant to run.
TEST(ServerIntentsTest, EveryPhaseWithEveryIntent) {
    // clang-format off
    //                      Start                   Stop                Restart             ServiceRestart       Lease
    const Row free[] = {
        /* Stopped        */ {{{A::Launch, RUN}, {A::BeginStop, OFF}, {A::BeginRestart, RUN}, {A::Refuse, KEEP}, {A::HoldOnly, KEEP}}},
        /* Starting       */ {{{A::AlreadyThere, RUN}, {A::BeginStop, OFF}, {A::BeginRestart, RUN}, {A::Refuse, KEEP}, {A::StopForLease, KEEP}}},
        /* Running        */ {{{A::AlreadyThere, RUN}, {A::BeginStop, OFF}, {A::BeginRestart, RUN}, {A::BeginRestart, KEEP}, {A::StopForLease, KEEP}}},
        /* Stopping       */ {{{A::Refuse, KEEP}, {A::JoinStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::JoinForLease, KEEP}}},
        /* Restarting     */ {{{A::Launch, RUN}, {A::BeginStop, OFF}, {A::BeginRestart, RUN}, {A::Refuse, KEEP}, {A::StopForLease, KEEP}}},
        /* WaitingToRestart */ {{{A::Launch, RUN}, {A::BeginStop, OFF}, {A::BeginRestart, RUN}, {A::Refuse, KEEP}, {A::HoldOnly, KEEP}}},
        /* Held           */ {{{A::Launch, RUN}, {A::BeginStop, OFF}, {A::BeginRestart, RUN}, {A::Refuse, KEEP}, {A::HoldOnly, KEEP}}},
    };
    // While work holds the files: no start of any kind; stops and leases as without a hold.
    const Row held[] = {
        /* Stopped        */ {{{A::Refuse, RUN}, {A::BeginStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::HoldOnly, KEEP}}},
        /* Starting       */ {{{A::Refuse, RUN}, {A::BeginStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::StopForLease, KEEP}}},
        /* Running        */ {{{A::Refuse, RUN}, {A::BeginStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::StopForLease, KEEP}}},
        /* Stopping       */ {{{A::Refuse, RUN}, {A::JoinStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::JoinForLease, KEEP}}},
        /* Restarting     */ {{{A::Refuse, RUN}, {A::BeginStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::StopForLease, KEEP}}},
        /* WaitingToRestart */ {{{A::Refuse, RUN}, {A::BeginStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::HoldOnly, KEEP}}},
        /* Held           */ {{{A::Refuse, RUN}, {A::BeginStop, OFF}, {A::Refuse, KEEP}, {A::Refuse, KEEP}, {A::HoldOnly, KEEP}}},
    };
    // clang-format on
    for (const bool is_held : {false, true}) {
        const Row* rows = is_held ? held : free;
        for (std::size_t p = 0; p < PHASES.size(); ++p) {
            for (std::size_t i = 0; i < INTENTS.size(); ++i) {
                const Decision decision = decide(PHASES[p], is_held, RUN, INTENTS[i], Origin::Web);
                const Cell& expected = rows[p][i];
                const auto at = where(PHASES[p], INTENTS[i], is_held);
                EXPECT_EQ(decision.action, expected.action) << at;
                EXPECT_EQ(decision.desired, expected.desired) << at;
                EXPECT_EQ(decision.reason != nullptr, says_why(decision.action)) << at;
            }
        }
    }
}

TEST(ServerIntentsTest, TheReasonsSaid) {
    const struct {
        ServerPhase phase;
        bool held;
        Intent intent;
        const char* reason;
    } cases[] = {
        {P::Running, false, Intent::Start, ALREADY_RUNNING_TEXT},
        {P::Starting, false, Intent::Start, ALREADY_STARTING_TEXT},
        {P::Stopping, false, Intent::Start, STOP_RUNNING_TEXT},
        {P::Running, true, Intent::Start, MAINTENANCE_TEXT},
        {P::Stopping, true, Intent::Start, MAINTENANCE_TEXT},  // the hold is what the person can wait for
        {P::Stopping, false, Intent::Stop, STOP_JOINED_TEXT},
        {P::Running, true, Intent::Restart, MAINTENANCE_TEXT},
        {P::Stopping, false, Intent::Restart, STOP_RUNNING_TEXT},
        {P::Running, true, Intent::ServiceRestart, RESTART_HELD_TEXT},
        {P::Stopping, false, Intent::ServiceRestart, RESTART_STOPPING_TEXT},
        {P::Stopped, false, Intent::ServiceRestart, RESTART_NOT_RUNNING_TEXT},
        {P::WaitingToRestart, false, Intent::ServiceRestart, RESTART_NOT_RUNNING_TEXT},
    };
    for (const auto& c : cases) {
        const auto decision = decide(c.phase, c.held, RUN, c.intent, Origin::Web);
        ASSERT_NE(decision.reason, nullptr) << where(c.phase, c.intent, c.held);
        EXPECT_STREQ(decision.reason, c.reason) << where(c.phase, c.intent, c.held);
    }
}

// A second stop joins the first for every origin but the person at the desktop, whose second press
// of the stop button forces the end.
TEST(ServerIntentsTest, OnlyAPersonsSecondStopForcesTheEnd) {
    for (int o = 0; o <= static_cast<int>(Origin::Unattended); ++o) {
        const auto origin = static_cast<Origin>(o);
        const auto decision = decide(P::Stopping, false, RUN, Intent::Stop, origin);
        EXPECT_EQ(decision.action, is_person(origin) ? A::ForceStop : A::JoinStop) << origin_name(origin);
        EXPECT_EQ(decision.desired, OFF) << origin_name(origin);
    }
    EXPECT_TRUE(is_person(Origin::Window));
    EXPECT_TRUE(is_person(Origin::Tray));
    EXPECT_FALSE(is_person(Origin::Web));
}

// A restart on the server's behalf serves the desired state and never changes it: a server the
// owner stopped (or that ended and was left stopped) is not started by a daily or hang restart.
TEST(ServerIntentsTest, AServiceRestartNeedsAServerMeantToRun) {
    for (const auto phase : PHASES) {
        const auto decision = decide(phase, false, OFF, Intent::ServiceRestart, Origin::DailyRestart);
        EXPECT_EQ(decision.action, A::Refuse) << phase_name(phase);
        EXPECT_EQ(decision.desired, KEEP) << phase_name(phase);
    }
    EXPECT_STREQ(decide(P::Running, false, OFF, Intent::ServiceRestart, Origin::HangRestart).reason,
                 RESTART_NOT_WANTED_TEXT);
}

}  // namespace
}  // namespace vq
