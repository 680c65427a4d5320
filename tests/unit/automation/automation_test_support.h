#pragma once
// What every automation test starts from: the shared settings fixture on a Monday, with the
// settings loaded.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/settings_fixture.h"

namespace vq::test {

// The names of a folder's entries, sorted.
inline std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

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
