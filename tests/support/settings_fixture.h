#pragma once
// What most tests of a concern start from: a settings store in a fresh folder, a clock that stays
// where the test puts it, a hand-drained dispatcher, the activity log and a recording view, and
// the services made of them. A test fixture derives from it beside ::testing::Test.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_store.h"
#include "config/theme_engine.h"
#include "core/activity_log.h"
#include "core/services.h"
#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq::test {

class SettingsFixture {
public:
    explicit SettingsFixture(Clock::time_point start = FakeClock::local(2026, 12, 15, 10, 0, 0))
        : clock(start) {}

    TempDir dir;
    ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};  // the token key stays here
    ManualDispatcher dispatcher;
    FakeClock clock;
    ThemeEngine theme;
    ActivityLog log{clock, dispatcher};
    FakeView view;
    ConfigStore config{dir / "server_config.json", theme, clock, log};
    // With the default timings; with_timings gives a concern shorter ones.
    Services services{log, dispatcher, view, clock, Timings{}};

    Services with_timings(const Timings& timings) const {
        Services changed = services;
        changed.timings = timings;
        return changed;
    }

    // Logged messages without their "[HH:MM:SS] " stamp, oldest first, from line `first` on.
    std::vector<std::string> messages(size_t first = 0) const {
        std::vector<std::string> result;
        const auto lines = log.recent_logs();
        for (size_t i = first; i < lines.size(); ++i) {
            result.push_back(lines[i].substr(lines[i].find("] ") + 2));
        }
        return result;
    }

    // Runs posted work as the event loop would, until `done` holds; a failure after 20 s.
    void wait_until(const std::function<bool()>& done, const std::string& what) {
        if (!run_until(dispatcher, done)) {
            ADD_FAILURE() << "waiting for " << what;
        }
    }
};

}  // namespace vq::test
