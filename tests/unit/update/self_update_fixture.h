/*
 * Wires a checker and an installer to a local update server and to callbacks that only record what
 * they are asked to do, so a whole update can run without stopping or restarting anything real.
 * The checker finds a version and opens a dialog; the dialog's start_update leads through the
 * checker's callback to the installer, which shares its context and state. Results reach the fake
 * view and the log after the calls return, so tests wait for them.
 */
#pragma once
// The self-update's test fixture: a local update server offering v0.4.8 to a program at v0.4.7 in
// a temporary folder, a stand-in for the server owner's lease, and the check and install objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "support/settings_fixture.h"
#include "support/update_server.h"
#include "update/update_checker.h"
#include "update/update_installer.h"

namespace vq::test {

namespace fs = std::filesystem;

inline Timings short_timings() {
    Timings timings;
    timings.update_query_timeout = std::chrono::milliseconds(3000);
    timings.update_download_timeout = std::chrono::milliseconds(3000);
    // No real server has to shut down here, so the wait for a stop can be as good as nothing.
    timings.update_stop_wait = std::chrono::milliseconds(1);
    return timings;
}

class SelfUpdateTest : public ::testing::Test, public test::SettingsFixture {
protected:
    test::UpdateServer server;
    fs::path program = dir / "program";
    std::atomic<bool> server_running{false};
    std::atomic<int> stops{0};
    std::atomic<int> relaunches{0};
    SelfUpdateContext context{server.source(),
                              program,
                              // The owner's lease: a server that runs is stopped.
                              [this](bool& stopped) {
                                  // exchange clears the flag and gives its old value, so `stopped`
                                  // is true only for a call that found the server running, and a
                                  // second lease adds nothing to `stops`.
                                  stopped = server_running.exchange(false);
                                  stops += stopped ? 1 : 0;
                                  return MaintenanceHold();
                              },
                              [this] { ++relaunches; },
                              {}};
    UpdateState state{"v0.4.7"};
    // The callback names `installer`, which is declared below and not yet built here, so it must
    // not run before the fixture is complete. The installer in turn takes the checker, which fixes
    // this order.
    UpdateChecker checker{with_timings(short_timings()), context, state,
                          [this](const std::string& version) { installer._start_update(version); }};
    UpdateInstaller installer{with_timings(short_timings()), context, state, checker};

    void SetUp() override {
        fs::create_directories(program);
        test::write_bytes(program / "VelquarryServerManager", "old program");
        test::write_bytes(program / "server_config.json", "{}");
        server.serve("/changelog.json", R"({"v0.4.8": "新功能", "v0.4.7": "旧版本", "default": "默认"})");
        server.publish_package({{"Velquarry/VelquarryServerManager", "new program"},
                                {"Velquarry/resources/web_server.so", "module"}},
                               "v0.4.8");
    }

    std::vector<std::string> label_texts(LabelKey key) const {
        std::vector<std::string> texts;
        for (const auto& label : view.labels) {
            if (label.key == key) {
                texts.push_back(label.text);
            }
        }
        return texts;
    }
    bool has_message(const std::string& message) const {
        const auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    // A check that finds v0.4.8, then "立即更新", until the install has ended.
    void check_and_update() {
        checker.check_controller_update(true);
        wait_until([&] { return !view.update_dialogs.empty(); }, "the new-version dialog");
        ASSERT_TRUE(view.update_dialogs.back().start_update);
        // An install turns the button off and on again, so its end shows as at least two more
        // states with the last one enabled. Counting from here keeps the enabled state left by the
        // check from passing as the end.
        const size_t buttons = view.button_states.size();
        view.update_dialogs.back().start_update();
        wait_until(
            [&] { return view.button_states.size() > buttons + 1 && view.button_states.back().second; },
            "the end of the install");
    }
};

}  // namespace vq::test
