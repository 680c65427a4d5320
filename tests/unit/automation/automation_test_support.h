#pragma once
// What every automation test starts from: the shared settings fixture on a Monday, with the
// settings loaded.

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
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

// A time zone for the scope (POSIX rules, e.g. "CET-1CEST,M3.5.0,M10.5.0/3"); the C library reads
// TZ again on entry and exit.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* rules) {
        env_.emplace("TZ", rules);
        tzset();
    }
    ~ScopedTimeZone() {
        env_.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> env_;
};

// Central European rules: summer time from the last Sunday of March, 02:00 → 03:00, to the last
// Sunday of October, 03:00 → 02:00.
inline constexpr const char* CENTRAL_EUROPE = "CET-1CEST,M3.5.0,M10.5.0/3";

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
