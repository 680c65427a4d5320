#pragma once
// What every automation test starts from: the shared settings fixture on a Monday, with the
// settings loaded.

#include "support/settings_fixture.h"

namespace vq::test {

class AutomationFixture : public SettingsFixture {
public:
    AutomationFixture() : SettingsFixture(FakeClock::local(2026, 3, 9, 10, 0, 0)) {  // a Monday
        config.load_config();
    }

    // Changes settings in memory, as the dialogs and the settings save do.
    template <class Fn>
    void edit(Fn&& fn) {
        config.modify(fn);
    }
};

}  // namespace vq::test
