// Random requests from every source against the real stand-in server, which crashes, ignores the
// shutdown or runs as it should, on the injected dispatcher clock. After every step: never two
// server processes; a server is ended by force only after its graceful stop failed; a stop becomes
// a start only through a later start request. Once the requests stop, the server settles in the
// desired state. The seed is printed with any failure (VQ_OWNER_SEED replays it).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <random>
#include <string>

#include "server/server_supervisor.h"
#include "stand_in.h"
#include "supervisor_fixture.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int STEPS = 40;
const std::string STARTING = ">>> 正在启动服务器...";

class ServerOwnerRandomTest : public test::SupervisorFixture {
protected:
    void SetUp() override {
        SupervisorFixture::SetUp();
        vars.set_text("game_port", std::to_string(test::free_port()));
        vars.set_text("api_token", "random-token");  // the stand-in asks for none: every call answered
        timings.server_api_timeout = 1s;
        timings.shutdown_wait = 300ms;
        timings.shutdown_poll = 10ms;
        timings.kill_timeout = 5s;
    }

    // Processes running the installed stand-in (the stand-in copy is this test's own file).
    int server_processes() const {
        int found = 0;
        std::error_code error;
        const auto ours = fs::weakly_canonical(executable(), error);
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            std::error_code link_error;
            const auto target = fs::read_symlink(entry.path() / "exe", link_error);
            if (!link_error && target == ours) {
                ++found;
            }
        }
        return found;
    }
    // The log so far, for a failure's message.
    std::string log_text() const {
        std::string text;
        for (const auto& line : messages()) {
            text += line + "\n";
        }
        return text;
    }
};

TEST_F(ServerOwnerRandomTest, RandomRequestsKeepTheInvariants) {
    unsigned seed = std::random_device{}();
    if (const char* given = std::getenv("VQ_OWNER_SEED")) {
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + " (VQ_OWNER_SEED replays it)");
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

    const std::string scripts[] = {
        "print ready\nwait 60000\n",                       // runs as it should
        "print ready\nwait 60000\n",                       // (twice as likely)
        "exit 3\n",                                        // crashes at once
        "api Shutdown linger\nprint ready\nwait 60000\n",  // ignores the shutdown
    };
    test::install_stand_in(executable(), scripts[0]);
    auto& server = make_supervisor();

    std::optional<std::future<MaintenanceHold>> lease;
    // Starts counted when the last stop request came; nothing while a start request came since.
    std::optional<size_t> starts_at_stop;
    std::string history;

    for (int step = 0; step < STEPS; ++step) {
        const int action = pick(12);
        history += std::to_string(action) + " ";
        SCOPED_TRACE("steps " + history);
        switch (action) {
            case 0:
                server.start_server(Origin::Window);
                starts_at_stop.reset();
                break;
            case 1:
                server.start_server(pick(2) == 0 ? Origin::Web : Origin::Timetable);
                starts_at_stop.reset();
                break;
            case 2:
            case 3:
                server.request_stop_server(pick(2) == 0 ? Origin::Web : Origin::Timetable);
                starts_at_stop = count(STARTING);
                break;
            case 4:
                server.restart_server(Origin::Web);
                starts_at_stop.reset();
                break;
            case 5:
                server.restart_for_service(Origin::DailyRestart, "⏰ 每日定时重启");
                break;
            case 6:
                server.restart_hung_server(5min);
                break;
            case 7:
                if (!lease) {
                    lease =
                        std::async(std::launch::async, [&] { return server.take_lease(Origin::AutoUpdate); });
                } else {
                    lease->get().release();
                    lease.reset();
                }
                break;
            case 8:
                platform::kill_by_image_name(names.executable, 5s);  // a crash
                break;
            case 9:
                test::write_stand_in_script(executable(), scripts[pick(4)]);
                break;
            default:
                // Time passes: a crash restart's delay or a restart's pause runs out.
                dispatcher.advance(timings.restart_delay);
                break;
        }
        dispatcher.run_pending();
        ASSERT_LE(server_processes(), 1) << "two server processes";
        if (starts_at_stop) {
            ASSERT_EQ(count(STARTING), *starts_at_stop) << "a start without a start request after the stop";
        }
        // Every server ended by force had its graceful stop fail first (or none could be tried: no
        // API answered yet).
        // Both counted in one reading of the log: a stop on a worker may log between two readings.
        const auto log_now = messages();
        const auto kills = std::count(log_now.begin(), log_now.end(), "✅ 已结束: " + names.executable);
        const auto forced = std::count_if(log_now.begin(), log_now.end(), [](const std::string& line) {
            return line.find("改为强制停止") != std::string::npos;
        });
        ASSERT_LE(kills, forced) << log_text();
        if (server.refused_phase_changes() != 0) {
            FAIL() << "the phase table refused a change";
        }
    }

    // The requests stop: leases end, time passes, and the server settles in its desired state.
    if (lease) {
        lease->get().release();
    }
    test::write_stand_in_script(executable(), scripts[0]);
    const bool settled = test::run_until(dispatcher, [&] {
        dispatcher.advance(timings.restart_delay);
        const auto phase = server.phase();
        if (server.stop_running() || server.pending_restart() ||
            (phase != ServerPhase::Running && phase != ServerPhase::Stopped)) {
            return false;
        }
        const bool meant_to_run = server.desired_state() == DesiredState::Run;
        return meant_to_run == (server_processes() == 1) && meant_to_run == server.server_running();
    });
    EXPECT_TRUE(settled) << "desired " << (server.desired_state() == DesiredState::Run ? "run" : "stopped")
                         << ", phase " << phase_name(server.phase()) << ", processes " << server_processes();
}

}  // namespace
}  // namespace vq
