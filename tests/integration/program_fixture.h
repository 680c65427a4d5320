#pragma once
// The whole program on a settable clock, with the stand-in server installed under a name of the
// test's own: a settings file, short timings, the controller started. The test thread plays the
// interface thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/velquarry_server_controller.h"
#include "platform/process.h"
#include "stand_in.h"
#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq::test {

class ProgramFixture : public ::testing::Test {
protected:
    explicit ProgramFixture(Clock::time_point start) : clock(start) {}

    TempDir dir;
    ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    ManualDispatcher dispatcher;
    FakeClock clock;
    ThemeEngine theme;
    platform::GameServerNames names;
    FakeView view;
    std::unique_ptr<VelquarryServerController> controller;

    // Installs the stand-in server with `server_script` below dir/root, writes `settings` (the
    // install root added) and starts the program with `timings`.
    void start_program(const std::string& name_prefix, const std::string& server_script, Json settings,
                       const Timings& timings) {
        const auto name = unique_name(name_prefix);
        names = {name, {name}, "steamcmd.sh", "LinuxServer"};
        install_stand_in(dir / "root" / "server" / name, server_script);
        settings["install_path"] = (dir / "root").string();
        write_bytes(dir / "server_config.json", settings.dump());
        ControllerEnvironment environment{dispatcher, clock, theme, timings, dir.path(), dir / "resources"};
        environment.server_names = names;
        controller = std::make_unique<VelquarryServerController>(environment, view);
        controller->start();
    }

    void TearDown() override {
        platform::kill_by_image_name(names.executable, std::chrono::seconds(10));
        controller.reset();
    }

    // How many log lines say `message` (after their time stamp).
    size_t logged(const std::string& message) const {
        const auto lines = controller->activity_log().recent_logs();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.ends_with("] " + message);
        }));
    }
};

}  // namespace vq::test
