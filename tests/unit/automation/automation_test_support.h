#pragma once
// A settings store in a temporary folder, a fake clock, a hand-drained dispatcher and a
// recording view: what every automation test starts from.

#include <string>
#include <vector>

#include "app/activity_log.h"
#include "config/config_store.h"
#include "config/theme_engine.h"
#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq::test {

class AutomationFixture {
public:
    TempDir dir;
    ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    ManualDispatcher dispatcher;
    FakeClock clock{FakeClock::local(2026, 3, 9, 10, 0, 0)};  // a Monday
    ThemeEngine theme;
    ActivityLog log{clock, dispatcher};
    FakeView view;
    ConfigStore config{dir / "server_config.json", theme, clock, log};

    AutomationFixture() { config.load_config(); }

    // Changes settings in memory, as the dialogs and the settings save do.
    template <class Fn>
    void edit(Fn&& fn) {
        config.modify(fn);
    }

    // Logged messages without their "[HH:MM:SS] " stamp.
    std::vector<std::string> messages() const {
        std::vector<std::string> result;
        for (const auto& line : log.recent_logs()) {
            result.push_back(line.substr(line.find("] ") + 2));
        }
        return result;
    }
};

}  // namespace vq::test
