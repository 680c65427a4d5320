// Installing, updating and removing the server with the real stand-in SteamCMD and stand-in
// server, SteamCMD downloads from a real local HTTP server, real folders. The test thread plays
// the interface thread.

#include "install/server_installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "stand_in.h"
#include "support/archive_builder.h"
#include "support/local_http_server.h"
#include "support/progress_recorder.h"
#include "support/settings_fixture.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::ArchiveFormat;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Serves archives on a free port of 127.0.0.1: with a length, without one (chunked), behind a
// redirect, or not at all (404).
class Mirror {
public:
    // The handlers capture this and read body_ only when a request comes in, so a Mirror must stay
    // at one address while it serves; the fixture holds it through a unique_ptr. Routes are
    // registered before start(), so the server has them from its first request.
    explicit Mirror(std::string body) : body_(std::move(body)) {
        http_.server().Get("/with-length/steamcmd", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "application/octet-stream");
        });
        http_.server().Get("/chunked/steamcmd", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                    // The provider is called again and again with the number of bytes already
                    // sent. A body of 40960 bytes goes out as eight pieces of 5000 and one of 960;
                    // the call at offset 40960 finds nothing left and ends the body with done().
                    if (offset < body_.size()) {
                        sink.write(body_.data() + offset, std::min<size_t>(5000, body_.size() - offset));
                    } else {
                        sink.done();
                    }
                    // Returning false would abort the transfer, so true is returned on the closing
                    // call too.
                    return true;
                });
        });
        http_.server().Get("/moved/steamcmd", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/with-length/steamcmd");
        });
        http_.start();
    }
    std::string url(const std::string& path) const { return http_.url(path); }

private:
    // Declared before http_, so it is destroyed after it: the handlers read this string for as
    // long as the server exists.
    std::string body_;
    test::LocalHttpServer http_;
};

// Wires a real supervisor and installer to the settings fixture's config, view, log and
// dispatcher. SetUp builds a pair with an unused download address; a test that downloads calls
// serve() to get a pair bound to a running Mirror. Work started by the installer ends in a message
// box, so tests act, wait for the n-th box, and then check log lines, button states and folders.
class ServerInstallerTest : public ::testing::Test, protected test::SettingsFixture {
protected:
    FormVars vars;
    FormVars day_vars;
    std::atomic<int> players{0};
    // Passed on when make_installer builds the pair, so a test that needs other limits sets them
    // first and then calls make_installer again.
    Timings timings;
    platform::GameServerNames names;
    fs::path root = dir / "root";
    std::unique_ptr<ServerSupervisor> supervisor;
    std::unique_ptr<ServerInstaller> installer;
    // Replaced ones, kept until the test ends: tasks they posted may still wait in the dispatcher.
    std::vector<std::unique_ptr<ServerInstaller>> replaced_installers;
    // The replaced installers were given references to these supervisors, so TearDown clears the
    // installers first.
    std::vector<std::unique_ptr<ServerSupervisor>> replaced_supervisors;
    std::unique_ptr<Mirror> mirror;
    test::ProgressRecorder progress;
    size_t log_start = 0;  // lines before this belong to an earlier case of a table
    // Raised by the callback handed to the installer. Tests compare it to see which operations
    // report a possible change of the installed build and which do not.
    int after_install_calls = 0;

    // The order matters: install_path has to be in the config before the form variables are filled
    // from its snapshot, and the pair is built from those variables. log_start is taken last, so
    // lines logged during set-up do not count as the test's own.
    void SetUp() override {
        const auto name = test::unique_name("vqinst");
        names = {name, {name}, "steamcmd.sh", "LinuxServer"};
        timings.stop_settle_wait = 50ms;
        timings.download_connect_timeout = 5s;
        timings.download_read_timeout = 5s;
        config.load_config();
        config.modify([&](Json& c) { c["install_path"] = root.string(); });
        config.save_config();
        init_form_variables(config.snapshot(), vars, day_vars);
        vars.set_text("game_port", "0");
        make_installer("http://127.0.0.1:1/unused");
        log_start = log.recent_logs().size();
    }
    // Servers are ended before anything is destroyed. The kill by name catches one that the
    // current supervisor does not stop, such as one left with a replaced supervisor. Installers go
    // before supervisors because they refer to them.
    void TearDown() override {
        if (supervisor) {
            supervisor->stop_server();  // also a server the owner brought back after an install
        }
        platform::kill_by_image_name(names.executable, 10s);
        installer.reset();
        replaced_installers.clear();
        supervisor.reset();
        replaced_supervisors.clear();
    }

    // Sets the current pair aside and builds a new one. A server run by the old supervisor is not
    // stopped here, so a caller that started one stops it first.
    void make_installer(const std::string& download_url) {
        if (installer) {
            replaced_installers.push_back(std::move(installer));
        }
        if (supervisor) {
            replaced_supervisors.push_back(std::move(supervisor));
        }
        // The supervisor must exist before the installer, whose context takes a reference to it.
        supervisor = std::make_unique<ServerSupervisor>(
            with_timings(timings), ServerSupervisorContext{vars, config, players, names});
        installer = std::make_unique<ServerInstaller>(
            with_timings(timings),
            ServerInstallerContext{vars, config, *supervisor, download_url, "steamcmd_linux.tar.gz",
                                   [this] { ++after_install_calls; }, &progress.board()});
    }

    // The mirror comes first because its address is known only once it listens. An earlier Mirror
    // is destroyed by the assignment, so installers built for it can no longer download.
    void serve(const std::string& archive_bytes, const std::string& path) {
        mirror = std::make_unique<Mirror>(archive_bytes);
        make_installer(mirror->url(path));
    }

    fs::path steamcmd_dir() const { return root / "steamcmd"; }
    // Built from root and not from the install_path setting, so it still names the same folder
    // after a removal has emptied that setting.
    fs::path server_dir() const { return root / "server"; }

    // The stand-in SteamCMD, set to exit with `exit_code` and to install the stand-in server
    // under this test's own executable name; `more` are further settings lines.
    void install_stand_in_steamcmd(const fs::path& folder, int exit_code, const std::string& more = "") {
        fs::create_directories(folder);
        // Overwriting lets a table of cases call this again on the same folder with other
        // settings.
        fs::copy_file(VQ_STAND_IN_STEAMCMD, folder / "steamcmd.sh", fs::copy_options::overwrite_existing);
        fs::permissions(folder / "steamcmd.sh", fs::perms::owner_all);
        // The settings file lies beside the program. The lines in `more` come last, after the
        // fixed ones.
        test::write_bytes(folder / "stand_in_steamcmd.txt",
                          "exit " + std::to_string(exit_code) + "\nserver " + VQ_STAND_IN_SERVER +
                              "\nexecutable " + names.executable + "\npause 0\n" + more);
    }

    std::vector<std::string> messages() const { return SettingsFixture::messages(log_start); }
    std::vector<std::string> lines_starting(const std::string& prefix) const {
        std::vector<std::string> result;
        for (const auto& message : messages()) {
            // rfind with start position 0 can match only at the beginning, so a line that merely
            // contains the prefix further on is left out.
            if (message.rfind(prefix, 0) == 0) {
                result.push_back(message);
            }
        }
        return result;
    }
    // Index of the n-th line with this message; the line count when there is none.
    size_t position(const std::string& message, size_t nth = 1) const {
        const auto all = messages();
        for (size_t i = 0; i < all.size(); ++i) {
            // nth is lowered only on a match, because && stops at the first false side. With lines
            // a, b, a and nth = 2, the first a lowers it to 1 and the second to 0, giving index 2.
            // With nth = 3 the result is 3, the line count, so "position < messages().size()"
            // reads as "was logged".
            if (all[i] == message && --nth == 0) {
                return i;
            }
        }
        return all.size();
    }
    // Waits for the n-th message box (questions count too) and returns it.
    std::string wait_for_box(size_t n) {
        wait_until([&] { return view.messages.size() >= n; }, "a message box");
        // If the wait ended without the box, an empty string is returned instead of reading past
        // the end, and the caller's comparison fails with a readable message.
        return view.messages.size() >= n ? view.messages[n - 1] : "";
    }
};

// Goes through a file because the archive writer works on a path. The scratch file is removed at
// once, so it cannot be mistaken for something the installer left behind. A plain tar is padded up
// to a multiple of block_size.
std::string file_bytes_of_archive(const fs::path& scratch, ArchiveFormat format,
                                  const std::vector<ArchiveEntry>& entries, int block_size = 10240) {
    test::write_archive(scratch, format, entries, block_size);
    const std::string bytes = test::read_bytes(scratch);
    fs::remove(scratch);
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Fetching SteamCMD
// ---------------------------------------------------------------------------------------------

TEST_F(ServerInstallerTest, DownloadUnpacksTheArchiveAndLogsProgressOnlyWithAKnownLength) {
    // A plain tar padded to 40960 bytes arrives in five pieces of 8192.
    const std::string archive =
        file_bytes_of_archive(dir / "scratch.tar", ArchiveFormat::Tar,
                              {{"steamcmd.sh", "#!/bin/sh\n", ArchiveEntry::Type::File, 0755}}, 40960);
    // The percentages below rest on this size: 40960 / 8192 is 5, so each piece adds 20%. Another
    // size would give other progress lines, hence the assert.
    ASSERT_EQ(archive.size(), 40960u);
    const struct {
        const char* path;
        std::vector<std::string> progress;
    } cases[] = {
        {"/moved/steamcmd", {"下载: 20%", "下载: 40%", "下载: 60%", "下载: 80%", "下载: 100%"}},
        {"/chunked/steamcmd", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Without this, the steamcmd.sh unpacked by the previous case would satisfy the checks of
        // the next one.
        fs::remove_all(steamcmd_dir());
        view.messages.clear();
        serve(archive, c.path);

        installer->download_and_install_steamcmd(steamcmd_dir());
        EXPECT_EQ(wait_for_box(1), "成功|SteamCMD 就绪");

        // The chunked answer carries no length, so there is no total to take a percentage of and
        // no progress line is expected. The redirect ends at the route with a length and must show
        // all five.
        EXPECT_EQ(lines_starting("下载: "), c.progress);
        EXPECT_LT(position("下载 SteamCMD → " + steamcmd_dir().string()), position("✅ SteamCMD 安装成功"));
        EXPECT_EQ(test::read_bytes(steamcmd_dir() / "steamcmd.sh"), "#!/bin/sh\n");
        EXPECT_FALSE(fs::exists(steamcmd_dir() / "steamcmd_linux.tar.gz"));
        // Moves the start past this case's lines; otherwise the chunked case would still see the
        // five progress lines of the redirected one.
        log_start = log.recent_logs().size();
    }
}

TEST_F(ServerInstallerTest, AnErrorStatusWritesNoArchive) {
    // Mirror has no route for this path, so the HTTP server answers 404 by itself.
    serve("unused", "/nothing/here");

    installer->download_and_install_steamcmd(steamcmd_dir());

    const std::string box = wait_for_box(1);
    EXPECT_THAT(box, StartsWith("错误|"));
    EXPECT_THAT(box, HasSubstr("404"));
    EXPECT_TRUE(fs::is_directory(steamcmd_dir()));
    // The target folder is created even though the download fails, but the error page must not be
    // saved in it as if it were the archive.
    EXPECT_TRUE(fs::is_empty(steamcmd_dir()));
}

TEST_F(ServerInstallerTest, AnArchiveWithoutSteamCmdFailsAndWritesNothingOutside) {
    const std::string archive =
        file_bytes_of_archive(dir / "scratch.tgz", ArchiveFormat::TarGz,
                              {
                                  {"readme.txt", "no program here"},
                                  {"../x", "evil"},
                                  {(dir / "abs").string(), "evil"},
                                  {"link", dir.path().string(), ArchiveEntry::Type::Symlink},
                                  {"link/through", "evil"},
                              });
    serve(archive, "/with-length/steamcmd");

    installer->download_and_install_steamcmd(steamcmd_dir());

    EXPECT_EQ(wait_for_box(1), "错误|解压失败");
    EXPECT_FALSE(fs::exists(steamcmd_dir() / "steamcmd_linux.tar.gz"));
    // Ordinary entries are still unpacked; the failure comes from steamcmd.sh being absent
    // afterwards, not from stopping at the first entry.
    EXPECT_TRUE(fs::exists(steamcmd_dir() / "readme.txt"));
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_FALSE(fs::exists(dir / "abs"));
    // "link" points at dir, so had it been created, "link/through" would have been written through
    // it to this path.
    EXPECT_FALSE(fs::exists(dir / "through"));
    EXPECT_FALSE(fs::is_symlink(steamcmd_dir() / "link"));
}

// ---------------------------------------------------------------------------------------------
// Installing and updating
// ---------------------------------------------------------------------------------------------

TEST_F(ServerInstallerTest, InstallRunsSteamCmdWithTheBranchAndReportsItsExitCode) {
    const struct {
        const char* branch;
        int exit_code;
        const char* box;
    } cases[] = {
        {"experimental", 0, "成功|安装/更新完成！"},
        {"public", 7, "失败|退出码: 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.branch);
        // Clears the server installed by the exit code 0 case; otherwise the last check would find
        // its executable in the exit code 7 case.
        fs::remove_all(root);
        install_stand_in_steamcmd(steamcmd_dir(), c.exit_code);
        view.messages.clear();
        view.button_states.clear();
        log_start = log.recent_logs().size();
        vars.set_text("branch", c.branch);

        installer->install_server();
        // install_server returns while SteamCMD is still at work: the button is off and not yet on
        // again. The second entry appears only with the outcome.
        EXPECT_THAT(view.button_states, ElementsAre(std::pair<ButtonKey, bool>(ButtonKey::Install, false)));
        EXPECT_TRUE(installer->install_running());  // a rebuilt dashboard keeps the button off
        EXPECT_EQ(wait_for_box(1), c.box);
        EXPECT_FALSE(installer->install_running());

        EXPECT_THAT(view.button_states, ElementsAre(std::pair<ButtonKey, bool>(ButtonKey::Install, false),
                                                    std::pair<ButtonKey, bool>(ButtonKey::Install, true)));
        EXPECT_EQ(messages().front(), "分支: " + std::string(c.branch) + " | 目录: " + server_dir().string());
        EXPECT_THAT(lines_starting("arg["),
                    ElementsAre("arg[0]: " + (steamcmd_dir() / "steamcmd.sh").string(), "arg[1]: +login",
                                "arg[2]: anonymous", "arg[3]: +force_install_dir",
                                "arg[4]: " + server_dir().string(), "arg[5]: +app_update", "arg[6]: 1690800",
                                "arg[7]: -beta", "arg[8]: " + std::string(c.branch), "arg[9]: +quit"));
        EXPECT_EQ(fs::exists(server_dir() / names.executable), c.exit_code == 0);
    }
}

TEST_F(ServerInstallerTest, SteamCmdsProgressLinesMoveTheProgressBarUntilTheRunEnds) {
    install_stand_in_steamcmd(steamcmd_dir(), 0);
    for (const TaskKind kind : {TaskKind::Install, TaskKind::Update}) {
        SCOPED_TRACE(std::string(task_kind_name(kind)));
        view.messages.clear();
        // The recorder keeps the steps of both rounds, so this round's part is cut out from here
        // on.
        const size_t before = progress.seen().size();

        installer->install_server();
        EXPECT_EQ(wait_for_box(1), "成功|安装/更新完成！");

        const auto all = progress.seen();
        const std::vector<TaskProgress> seen(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_GE(seen.size(), 3u);
        std::vector<std::pair<std::string, std::uint64_t>> steps;
        for (const auto& p : seen) {
            if (p.running) {
                EXPECT_EQ(p.kind, kind);  // the first run installs, the second updates
                EXPECT_EQ(p.unit, ProgressUnit::Bytes);
                EXPECT_FALSE(p.can_cancel);
                if (p.stage != "准备") {
                    EXPECT_EQ(p.total, 5368709120u);
                    steps.emplace_back(p.stage, p.done);
                }
            }
        }
        using Step = std::pair<std::string, std::uint64_t>;
        // The done count starts over with each stage while the total stays the same. The download
        // reaches the full 5368709120, verifying then reports 3355443200 (62.5%) and committing
        // 1342177280 (25%), so the number may fall between two steps.
        EXPECT_THAT(
            steps, ElementsAre(Step{"下载", 537944653}, Step{"下载", 2443298119}, Step{"下载", 4294967296},
                               Step{"下载", 5368709120}, Step{"校验", 3355443200}, Step{"提交", 1342177280}));
        EXPECT_FALSE(seen.back().running);  // cleared when SteamCMD ended
        EXPECT_FALSE(progress.board().current().running);
    }
}

TEST_F(ServerInstallerTest, DecliningTheDownloadStillRunsAndReportsTheLaunchFailure) {
    view.answers = {false};

    installer->install_server();

    EXPECT_EQ(view.messages.front(),
              "SteamCMD|未找到 SteamCMD，是否下载到:\n" + steamcmd_dir().string() + "?");
    // The reason after the program's path is the system's own.
    EXPECT_THAT(wait_for_box(2),
                AllOf(StartsWith("错误|"), HasSubstr((steamcmd_dir() / "steamcmd.sh").string())));
    // The button must come back on after a failed launch too, or the user could not try again.
    EXPECT_THAT(view.button_states, ElementsAre(std::pair<ButtonKey, bool>(ButtonKey::Install, false),
                                                std::pair<ButtonKey, bool>(ButtonKey::Install, true)));
    EXPECT_EQ(messages().front(), "分支: public | 目录: " + server_dir().string());
}

TEST_F(ServerInstallerTest, AcceptedDownloadThenInstallWorksEndToEnd) {
    // The archive holds the stand-in SteamCMD and, beside it, the program it installs.
    const fs::path stage = dir / "stage";
    install_stand_in_steamcmd(stage, 0);
    test::write_bytes(stage / "stand_in_steamcmd.txt", "executable " + names.executable + "\npause 0\n");
    const std::string archive = file_bytes_of_archive(
        dir / "scratch.tgz", ArchiveFormat::TarGz,
        {{"steamcmd.sh", test::read_bytes(stage / "steamcmd.sh"), ArchiveEntry::Type::File, 0755},
         {"vq_stand_in_server", test::read_bytes(VQ_STAND_IN_SERVER), ArchiveEntry::Type::File, 0755},
         {"stand_in_steamcmd.txt", test::read_bytes(stage / "stand_in_steamcmd.txt")}});
    serve(archive, "/with-length/steamcmd");

    installer->install_server();  // SteamCMD is missing: the download is accepted, nothing else runs
    // No answers are queued, and the fake view then accepts a question. Box 1 is the question
    // about the download and box 2 its outcome.
    EXPECT_EQ(wait_for_box(2), "成功|SteamCMD 就绪");
    EXPECT_THAT(view.button_states, IsEmpty());
    EXPECT_EQ(after_install_calls, 1);  // the build check learns that SteamCMD is there now

    installer->install_server();
    EXPECT_EQ(wait_for_box(3), "成功|安装/更新完成！");
    EXPECT_TRUE(fs::exists(server_dir() / names.executable));
    EXPECT_EQ(after_install_calls, 2);

    installer->update_steamcmd();
    EXPECT_EQ(wait_for_box(4), "成功|SteamCMD 已更新");
    EXPECT_EQ(after_install_calls, 2);  // SteamCMD's own update changes no build
    // An install passes +login as its first argument; the self-update passes +quit there, so
    // SteamCMD starts, updates itself and leaves.
    EXPECT_EQ(lines_starting("arg[1]: ").back(), "arg[1]: +quit");
    EXPECT_EQ(view.button_states.back(), (std::pair<ButtonKey, bool>(ButtonKey::Steamcmd, true)));
}

TEST_F(ServerInstallerTest, InstallingUnderARunningServerAsksAndStopsItFirst) {
    install_stand_in_steamcmd(steamcmd_dir(), 0);
    test::install_stand_in(server_dir() / names.executable, "print up\nwait\n");
    supervisor->start_server();
    wait_until([&] { return position("up") < messages().size(); }, "the server to run");

    view.answers = {false};
    installer->install_server();
    EXPECT_EQ(view.messages.back(), "SteamCMD|服务器正在运行，是否先停止服务器再安装/更新？");
    EXPECT_THAT(view.button_states, IsEmpty());
    EXPECT_TRUE(supervisor->server_running());

    installer->install_server();
    // Only one "no" was queued, so the second question is accepted. The boxes are the declined
    // question, the accepted one and the outcome, which makes three.
    EXPECT_EQ(wait_for_box(3), "成功|安装/更新完成！");
    EXPECT_LT(position("✅ 已结束: " + names.executable), position("arg[1]: +login"));
    // Meant to run, it is started again once the install has let go of it.
    wait_until([&] { return lines_starting("up").size() == 2; }, "the server to run again");
    EXPECT_LT(position("arg[1]: +login"), position(">>> 正在启动服务器...", 2));
}

// SteamCMD silent for ever (a dead connection) or printing for ever: the run is ended, fails, and
// the running server it stopped comes back.
TEST_F(ServerInstallerTest, ASteamCmdRunPastItsLimitsIsEndedAndFailsAndTheServerComesBack) {
    // In each case one limit is short and the other is 60 s, so only the tested one can be hit.
    // The silent run reaches 400 ms without output; the trickling run keeps resetting the silence
    // limit and is ended at 1500 ms in total.
    const struct {
        const char* setting;
        std::chrono::milliseconds silence_limit;
        std::chrono::milliseconds run_limit;
        const char* box;
    } cases[] = {
        {"hang 600000\n", 400ms, 60s, "错误|SteamCMD 400 毫秒无任何输出，已将其结束"},
        {"trickle 50\n", 60s, 1500ms, "错误|SteamCMD 超过 1500 毫秒仍未结束，已将其结束"},
    };
    test::install_stand_in(server_dir() / names.executable, "print up\nwait\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        // make_installer below sets the supervisor aside without stopping its server, so the
        // server brought back by the previous case is stopped here.
        if (supervisor) {
            supervisor->stop_server();
        }
        timings.steamcmd_silence_limit = c.silence_limit;
        timings.steamcmd_run_limit = c.run_limit;
        make_installer("http://127.0.0.1:1/unused");
        // The log is not cut between these cases, so starts are counted from here. The first case
        // goes from 0 to 1 and then 2, the second from 2 to 3 and then 4.
        const auto ups = lines_starting("up").size();
        supervisor->start_server();
        wait_until([&] { return lines_starting("up").size() == ups + 1; }, "the server to run");
        install_stand_in_steamcmd(steamcmd_dir(), 0, c.setting);
        view.messages.clear();
        view.answers = {true};
        installer->install_server();
        EXPECT_EQ(wait_for_box(2), c.box);
        EXPECT_FALSE(installer->install_running());
        wait_until([&] { return lines_starting("up").size() == ups + 2; }, "the server to run again");
        EXPECT_FALSE(supervisor->maintenance_held());
    }
}

// The question does not block the interface thread: the install goes on from its answer. While
// it is up the installer's buttons do nothing and no start of the server can land; a "no" lets
// the hold go at once.
TEST_F(ServerInstallerTest, WhileItsQuestionIsUpTheInstallersButtonsDoNothing) {
    install_stand_in_steamcmd(steamcmd_dir(), 0);
    test::install_stand_in(server_dir() / names.executable, "print up\nwait\n");
    supervisor->start_server();
    wait_until([&] { return position("up") < messages().size(); }, "the server to run");
    view.hold_questions = true;

    installer->install_server();
    ASSERT_EQ(view.open_questions.size(), 1u);
    EXPECT_FALSE(supervisor->maintenance_held()) << "nothing is held while the question is open";
    view.answer_open_question(false);
    EXPECT_FALSE(supervisor->maintenance_held());

    installer->install_server();
    EXPECT_TRUE(installer->question_open());
    installer->install_server();
    installer->update_steamcmd();
    installer->delete_server_confirm();
    EXPECT_EQ(view.open_questions.size(), 1u);
    // The two messages are the declined question and the one still open; the three button presses
    // added none.
    EXPECT_EQ(view.messages.size(), 2u);
    EXPECT_THAT(view.button_states, IsEmpty());
    EXPECT_TRUE(supervisor->server_running());

    view.answer_open_question(true);
    EXPECT_TRUE(installer->install_running());
    EXPECT_EQ(wait_for_box(3), "成功|安装/更新完成！");
    // The branch line is logged once per run, so a single one shows that the presses made during
    // the question were dropped and not queued.
    EXPECT_EQ(lines_starting("分支: ").size(), 1u);
    wait_until([&] { return !supervisor->maintenance_held(); }, "the end of the hold");
}

// "📦 安装/更新服务器" within the delay after a crash: the crash restart is cancelled, and no start
// lands while SteamCMD replaces the server's files; the server, still meant to run, is started
// once SteamCMD is done.
TEST_F(ServerInstallerTest, NothingStartsTheServerWhileSteamCmdWorksOnIt) {
    install_stand_in_steamcmd(steamcmd_dir(), 0);
    test::write_bytes(steamcmd_dir() / "stand_in_steamcmd.txt",
                      std::string("exit 0\nserver ") + VQ_STAND_IN_SERVER + "\nexecutable " +
                          names.executable + "\npause 100\n");  // slow enough to be caught at work
    test::install_stand_in(server_dir() / names.executable, "exit 3\n");
    supervisor->start_server();
    wait_until([&] { return position("⚠️ 异常退出，5秒后自动重启...") < messages().size(); },
               "the crash");
    // Only the script changes: the first start had to crash, while the one after the install has
    // to stay up.
    test::write_stand_in_script(server_dir() / names.executable, "print up\nwait\n");

    installer->install_server();
    wait_until([&] { return supervisor->maintenance_held(); }, "the install's lease");
    supervisor->start_server(Origin::Web);      // the web control end's start
    dispatcher.advance(timings.restart_delay);  // the crash restart's time comes
    dispatcher.run_pending();
    EXPECT_EQ(lines_starting(">>> 正在启动服务器...").size(), 1u);
    // The crashed server is not running, so no question is asked and the outcome is the first box.
    EXPECT_EQ(wait_for_box(1), "成功|安装/更新完成！");
    wait_until([&] { return !supervisor->maintenance_held(); }, "the end of the lease");
    wait_until([&] { return lines_starting("up").size() == 1; }, "the server to run again");

    EXPECT_EQ(lines_starting(">>> 正在启动服务器...").size(), 2u);
    EXPECT_LT(position(MAINTENANCE_TEXT), messages().size());
    EXPECT_LT(position("ℹ️ 自动重启已取消"), messages().size());
    EXPECT_LT(position("arg[1]: +login"), position(">>> 正在启动服务器...", 2));
    EXPECT_EQ(lines_starting("🔄").size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Removal
// ---------------------------------------------------------------------------------------------

TEST_F(ServerInstallerTest, RemovalWithoutAValidRootOnlyWarns) {
    for (const std::string& install_root : {std::string(), (dir / "missing").string()}) {
        view.messages.clear();
        vars.set_text("install_path", install_root);
        installer->delete_server_confirm();
        EXPECT_THAT(view.messages, ElementsAre("提示|目录无效"));
    }
}

TEST_F(ServerInstallerTest, RemovalNeedsBothConfirmations) {
    fs::create_directories(server_dir());
    // Each list ends in the "no" that stops the removal, so the number of questions asked must
    // equal its length: one after an immediate refusal, two after a yes and then a no.
    for (const auto& answers : {std::deque<bool>{false}, std::deque<bool>{true, false}}) {
        view.answers = answers;
        view.warning_questions.clear();
        installer->delete_server_confirm();
        EXPECT_EQ(view.warning_questions.size(), answers.size());
    }
    EXPECT_EQ(view.warning_questions.back(), "最终确认|确定要删除吗？");
    EXPECT_TRUE(fs::exists(server_dir()));
    EXPECT_THAT(messages(), IsEmpty());
}

TEST_F(ServerInstallerTest, ConfirmedRemovalStopsOurServerDeletesEverythingAndClearsTheSetting) {
    install_stand_in_steamcmd(steamcmd_dir(), 0);
    test::install_stand_in(server_dir() / names.executable, "print up\nwait\n");
    supervisor->start_server();
    wait_until([&] { return position("up") < messages().size(); }, "the server to run");

    installer->delete_server_confirm();
    EXPECT_THAT(view.warning_questions,
                ElementsAre("⚠️ 确认删除|将永久删除:\n" + root.string() + "\n\n此操作不可逆！",
                            "最终确认|确定要删除吗？"));
    EXPECT_EQ(wait_for_box(3), "成功|已删除");

    EXPECT_FALSE(fs::exists(root));
    EXPECT_LT(position(">>> 删除服务器..."), position(">>> 正在停止服务器..."));
    EXPECT_EQ(vars.text("install_path"), "");
    // The file on disk is read as well, since a cleared form field alone would bring the deleted
    // folder back at the next program start.
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["install_path"], "");
}

TEST_F(ServerInstallerTest, RemovalOfAReadOnlyFolderFailsAndKeepsTheSetting) {
    test::write_bytes((fs::create_directories(server_dir()), server_dir() / "locked.pak"), "data");
    // Deleting a file needs write permission on its folder, not on the file itself, so taking that
    // from server_dir is what makes the removal fail.
    fs::permissions(server_dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                      fs::perms::others_exec);

    ::testing::internal::CaptureStdout();
    // The permission bits do not stop a privileged user, so the removal runs without such rights.
    // Its outcome is printed inside the callback and compared from the captured output.
    test::run_without_file_rights([&] {
        installer->delete_server_confirm();
        wait_until([&] { return view.messages.size() >= 3; }, "the outcome");
        std::cout << view.messages.back() << "\n" << vars.text("install_path") << std::flush;
    });
    const std::string outcome = ::testing::internal::GetCapturedStdout();
    // Given back before the checks, so that the temporary folder can be cleaned up whatever they
    // find.
    fs::permissions(server_dir(), fs::perms::owner_all);

    EXPECT_EQ(outcome, "失败|权限不足或文件被占用\n" + root.string());
    EXPECT_TRUE(fs::exists(server_dir() / "locked.pak"));
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["install_path"], root.string());
}

}  // namespace
}  // namespace vq
