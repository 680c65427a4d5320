// Which run a shutdown ends, in every phase a call of the module's entry can be in when it comes.

#include "web/run_registry.h"

#include <gtest/gtest.h>

#include <memory>

namespace vq::web {
namespace {

struct EntryCall {
    explicit EntryCall(RunRegistry& registry) : call(std::make_unique<RunRegistry::Call>(registry)) {}
    std::unique_ptr<RunRegistry::Call> call;
    int stops = 0;
    bool enlist() {
        return call->enlist([this] { ++stops; });
    }
    void end() { call.reset(); }
};

TEST(RunRegistryTest, AShutdownStopsTheServingRunOnce) {
    RunRegistry registry;
    EntryCall run(registry);
    ASSERT_TRUE(run.enlist());
    registry.shutdown();
    registry.shutdown();
    EXPECT_EQ(run.stops, 1);
    run.call->withdraw();
    run.end();
    EntryCall next(registry);
    EXPECT_FALSE(next.enlist()) << "the second shutdown found no run serving: it is for the next";
}

TEST(RunRegistryTest, AShutdownBeforeTheCallBeginsOrWhileItStartsEndsThatCall) {
    RunRegistry registry;
    registry.shutdown();
    EntryCall first(registry);
    EXPECT_FALSE(first.enlist());
    first.end();

    EntryCall second(registry);
    registry.shutdown();  // begun, not serving yet
    EXPECT_FALSE(second.enlist());
    second.end();

    EntryCall third(registry);
    EXPECT_TRUE(third.enlist()) << "nothing left over";
}

// The run failed on its own (it could not listen) and is being taken down when the program, not
// yet told, switches the web control end off: that shutdown is for the failed run, and the next
// start must serve.
TEST(RunRegistryTest, AShutdownWhileARunEndsOnItsOwnDoesNotEndTheNextRun) {
    RunRegistry registry;
    EntryCall failed(registry);
    ASSERT_TRUE(failed.enlist());
    failed.call->withdraw();
    registry.shutdown();
    failed.end();

    EntryCall next(registry);
    EXPECT_TRUE(next.enlist());
    EXPECT_EQ(next.stops, 0);
}

// A stopped run is still being taken down when the program starts a new one and stops it again
// before its call began: that shutdown is for the new call.
TEST(RunRegistryTest, AShutdownWhileAStoppedRunEndsIsForTheNextCall) {
    RunRegistry registry;
    EntryCall old(registry);
    ASSERT_TRUE(old.enlist());
    registry.shutdown();
    old.call->withdraw();
    registry.shutdown();
    EntryCall next(registry);
    EXPECT_FALSE(next.enlist());
    old.end();
}

// A call that ends before it could serve (say, a program of another version) takes a shutdown
// kept for it along.
TEST(RunRegistryTest, ACallThatEndsBeforeServingTakesItsShutdownAlong) {
    RunRegistry registry;
    registry.shutdown();
    EntryCall refused(registry);
    refused.end();
    EntryCall next(registry);
    EXPECT_TRUE(next.enlist());
}

}  // namespace
}  // namespace vq::web
