// Which running server is this install's: a server of the same name in another folder is neither
// adopted nor stopped; the server launched here is recorded and known again after a restart of
// the program, by its PID and start time (a PID reused by another process is not ours).

#include "server/server_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/paths.h"
#include "supervisor_fixture.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* ELSEWHERE_LINE =
    "ℹ️ 另一目录中的同名服务器正在运行，不接管也不停止它: ";

class ServerIdentityTest : public test::SupervisorFixture {
protected:
    std::vector<std::unique_ptr<platform::ChildProcess>> left_running;

    void TearDown() override {
        SupervisorFixture::TearDown();
        for (auto& process : left_running) {
            process->end_tree();
            process->wait();
        }
    }
    // A stand-in server left running from `file` (by an earlier run, or by another install).
    platform::ChildProcess& leave_running(const fs::path& file) {
        test::install_stand_in(file, "print ready\nwait 60000\n");
        platform::ProcessOptions options;
        options.arguments = {platform::path_to_utf8(file), "-Port=0"};
        options.working_dir = file.parent_path();
        options.input = platform::ProcessOptions::Input::Null;
        left_running.push_back(platform::ChildProcess::start(options));
        EXPECT_EQ(left_running.back()->read_line().value_or(""), "ready");
        return *left_running.back();
    }
    std::unique_ptr<ServerSupervisor> another_supervisor() {
        return std::make_unique<ServerSupervisor>(with_timings(timings),
                                                  ServerSupervisorContext{vars, config, players, names});
    }
    fs::path record_file() const { return config.config_file().parent_path() / SERVER_RECORD_FILE; }
};

TEST_F(ServerIdentityTest, AServerOfAnotherInstallIsNeitherAdoptedNorStopped) {
    auto& other = leave_running(dir / "other install" / "server" / names.executable);
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& server = make_supervisor();
    server.adopt_running_server();
    dispatcher.run_pending();
    EXPECT_FALSE(server.server_adopted());
    EXPECT_FALSE(server.server_running());
    EXPECT_THAT(messages(), Not(Contains(ADOPTED_TEXT)));
    const auto all = messages();
    const auto named = std::count_if(all.begin(), all.end(), [&](const std::string& line) {
        return line.starts_with(ELSEWHERE_LINE) && line.find("other install") != std::string::npos &&
               line.ends_with("(PID " + std::to_string(other.pid()) + ")");
    });
    EXPECT_EQ(named, 1);

    // Its own server starts beside it, and its stop ends its own alone.
    server.start_server(Origin::Unattended);
    wait_for("ready");
    EXPECT_TRUE(server.server_running());
    server.stop_server();
    EXPECT_FALSE(server.server_running());
    EXPECT_FALSE(other.poll().has_value()) << "the other install's server was ended";
}

TEST_F(ServerIdentityTest, TheLaunchedServerIsRecordedAndAdoptedAfterAProgramRestart) {
    test::install_stand_in(executable(), "print ready\nwait 60000\n");
    auto& first = make_supervisor();
    first.start_server(Origin::Unattended);
    wait_for("ready");
    const auto process = first.server_process();
    const long pid = process->pid();
    const auto record = read_server_record(record_file());
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, pid);
    EXPECT_EQ(record->start_time, platform::process_identity(pid).value().start_time);
    EXPECT_TRUE(platform::path_is_under(record->executable, server_dir()));

    // The program runs again (the first one's runner is left as it is).
    auto restarted = another_supervisor();
    restarted->adopt_running_server();
    EXPECT_TRUE(restarted->server_adopted());
    restarted->stop_server();  // no token: its process tree is ended
    EXPECT_THAT(messages(), Contains("✅ 已结束: " + names.executable));
    wait_until([&] { return process->poll().has_value(); }, "the adopted server's end");
    EXPECT_FALSE(restarted->server_running());
}

// The recorded server runs under a name that is none of the image names, so only the record can
// lead to it.
TEST_F(ServerIdentityTest, ARecordedPidWithAnotherStartTimeIsNotAdopted) {
    auto& recorded = leave_running(server_dir() / "Binaries" / "helper");
    const auto running = platform::process_identity(recorded.pid());
    ASSERT_TRUE(running);
    auto reused = *running;
    reused.start_time += 1;  // what the record says is another process that had this PID
    write_server_record(record_file(), reused);
    auto& server = make_supervisor();
    server.adopt_running_server();
    EXPECT_FALSE(server.server_adopted());

    write_server_record(record_file(), *running);
    auto restarted = another_supervisor();
    restarted->adopt_running_server();
    EXPECT_TRUE(restarted->server_adopted());
    restarted->stop_server();
    EXPECT_EQ(recorded.wait(), -9);
}

TEST(ServerRecordTest, ABadOrOversizedRecordIsNone) {
    test::TempDir dir;
    const auto file = dir / SERVER_RECORD_FILE;
    EXPECT_FALSE(read_server_record(file));
    for (const std::string& bytes :
         {std::string("not json"), std::string(R"({"pid": -4, "start_time": 1, "executable": "x"})"),
          std::string(R"({"pid": 4, "start_time": "1", "executable": "x"})"), std::string("[1, 2]"),
          R"({"pid": 4, "start_time": 1, "executable": ")" + std::string(9000, 'x') + "\"}"}) {
        test::write_bytes(file, bytes);
        EXPECT_FALSE(read_server_record(file)) << bytes.substr(0, 60);
    }
    write_server_record(file, {4, 7, dir / "server" / "FactoryServer"});
    const auto record = read_server_record(file);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->pid, 4);
    EXPECT_EQ(record->start_time, 7u);
    EXPECT_EQ(record->executable, dir / "server" / "FactoryServer");
}

}  // namespace
}  // namespace vq
