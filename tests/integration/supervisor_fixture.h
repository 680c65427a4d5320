#pragma once
// The supervision tests' fixture: a supervisor over a stand-in server installed under a name of
// the test's own, with short timings; the test thread plays the interface thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "server/server_supervisor.h"
#include "stand_in.h"
#include "support/os_support.h"
#include "support/settings_fixture.h"

namespace vq::test {

// How the output reader reports a server ended by a stop: killed by SIGKILL on POSIX; on Windows
// ended with exit code 1 (the stop ends its own process tree and then the process itself).
#ifdef _WIN32
inline const std::string KILLED_EXIT_LINE = "服务器退出码: 1";
#else
inline const std::string KILLED_EXIT_LINE = "服务器退出码: -9";
#endif

constexpr auto RUNNING = ServerControls::Running;
constexpr auto STOPPED = ServerControls::Stopped;
constexpr auto RESTARTING = ServerControls::Restarting;
constexpr auto STOPPING = ServerControls::Stopping;

class SupervisorFixture : public ::testing::Test, protected test::SettingsFixture {
protected:
    FormVars vars;
    FormVars day_vars;
    std::atomic<int> players{0};
    Timings timings;
    platform::GameServerNames names;
    std::unique_ptr<ServerSupervisor> supervisor;
    std::atomic<bool> timetable_off{false};  // the timetable wants the server off

    // What the supervisor reported, as "kind detail" (any thread reports).
    std::vector<std::pair<ProgramEventKind, std::string>> reported() const {
        std::lock_guard lock(reported_mutex_);
        return reported_;
    }

    void SetUp() override {
        const auto name = test::unique_name("vqsrv");
#ifdef _WIN32
        names = {name + ".exe", {name + ".exe", name + "-Shipping.exe"}, "steamcmd.exe", "WindowsServer"};
#else
        names = {name, {name, name + "-Shipping"}, "steamcmd.sh", "LinuxServer"};
#endif
        // The crash restart's delay and the restart's pause run on the dispatcher's clock, which
        // the tests move on by hand (pass): the real values cost no time.
        timings.restart_delay = std::chrono::seconds(5);
        timings.restart_pause = std::chrono::seconds(2);
        timings.adopted_server_poll = std::chrono::milliseconds(20);
        Json settings = default_config();
        settings["install_path"] = (dir / "root").string();
        init_form_variables(settings, vars, day_vars);
        vars.set_text("game_port", "0");  // the stand-in's state API then takes any free port
    }

    void TearDown() override {
        if (supervisor) {
            EXPECT_EQ(supervisor->refused_phase_changes(), 0u) << "the phase table refused a change";
        }
        for (const auto& image : names.image_names) {
            platform::kill_by_image_name(image, std::chrono::seconds(10));
        }
        supervisor.reset();
    }

    ServerSupervisor& make_supervisor() {
        supervisor = std::make_unique<ServerSupervisor>(
            with_timings(timings), ServerSupervisorContext{vars, config, players, names,
                                                           [this](ProgramEventKind kind, std::string detail) {
                                                               std::lock_guard lock(reported_mutex_);
                                                               reported_.emplace_back(kind,
                                                                                      std::move(detail));
                                                           },
                                                           [this] { return timetable_off.load(); }});
        return *supervisor;
    }
    // The stand-in's state API on a free port with `token`, short API time-outs and polls, and
    // `shutdown_wait` for a stop's wait for the exit: for the tests of the graceful stop.
    void use_server_api(const std::string& token, std::chrono::milliseconds shutdown_wait) {
        vars.set_text("game_port", std::to_string(test::free_port()));
        vars.set_text("api_token", token);
        timings.server_api_timeout = std::chrono::seconds(2);
        timings.shutdown_wait = shutdown_wait;
        timings.shutdown_poll = std::chrono::milliseconds(10);
    }
    // The line of a stop that ended the server's processes.
    std::string killed_line() const {
        return "✅ 已结束: " + names.executable;
    }

    std::filesystem::path server_dir() const {
        return dir / "root" / "server";
    }
    std::filesystem::path executable() const {
        return server_dir() / names.executable;
    }

    size_t count(const std::string& message) const {
        const auto all = messages();
        return static_cast<size_t>(std::count(all.begin(), all.end(), message));
    }
    // Index of the n-th line with this message; the line count when there is none.
    size_t position(const std::string& message, size_t nth = 1) const {
        const auto all = messages();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == message && --nth == 0) {
                return i;
            }
        }
        return all.size();
    }
    void wait_for(const std::string& message, size_t times = 1) {
        wait_until([&] { return count(message) >= times; }, message);
    }
    // Waits until a task posted with `delay` waits on the dispatcher, then moves the
    // dispatcher's clock on by `delay` and runs what is due.
    void pass(std::chrono::milliseconds delay) {
        wait_until(
            [&] {
                const auto waiting = dispatcher.waiting_delays();
                return std::find(waiting.begin(), waiting.end(), delay) != waiting.end();
            },
            "a task delayed by " + std::to_string(delay.count()) + " ms");
        dispatcher.advance(delay);
        dispatcher.run_pending();
    }
    void wait_for_stopped_state() {
        wait_until([&] { return !view.server_controls.empty() && view.server_controls.back() == STOPPED; },
                   "stopped state");
    }

private:
    mutable std::mutex reported_mutex_;
    std::vector<std::pair<ProgramEventKind, std::string>> reported_;
};

}  // namespace vq::test
