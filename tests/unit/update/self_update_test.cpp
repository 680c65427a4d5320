/*
 * Drives the update check and the install against a local server and compares what the window, the
 * log and the program folder end up with. A check reads version.json, refuses it or accepts it,
 * and only then asks for the change log and opens a dialog. Starting from that dialog, the install
 * downloads, verifies and unpacks the package, takes the lease that stops the server, switches the
 * files, records the version and relaunches. Most failure cases break one of these steps and check
 * that the later ones did not happen. Tests that loop over cases share one fixture, so each round
 * must first undo what the round before it changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "core/program_version.h"
#include "platform/base64.h"
#include "support/nested_json.h"
#include "support/settings_fixture.h"
#include "support/update_server.h"
#include "unit/update/self_update_fixture.h"
#include "update/package_download.h"
#include "update/update_checker.h"
#include "update/update_installer.h"
#include "update/update_marker.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::SelfUpdateTest;
using test::short_timings;

TEST_F(SelfUpdateTest, TheStartUpCheckAsksOnceAndOpensTheNewVersionDialog) {
    checker.check_controller_update(true);
    EXPECT_EQ(view.button_states.front(), (std::pair<ButtonKey, bool>(ButtonKey::CheckUpdate, false)));
    wait_until([&] { return !view.update_dialogs.empty(); }, "the new-version dialog");

    EXPECT_EQ(label_texts(LabelKey::RemoteVersion),
              std::vector<std::string>{"最新: v0.4.8"});  // no "检查中..."
    // One check costs a single version.json request and two for the change log, so a repeated
    // metadata request would show here.
    EXPECT_EQ(server.requests("/version.json"), 1);
    EXPECT_EQ(server.requests("/changelog.json"), 2);
    const UpdateDialog& dialog = view.update_dialogs.front();
    EXPECT_TRUE(dialog.new_version);
    EXPECT_EQ(dialog.title, "新版本 v0.4.8");
    EXPECT_EQ(dialog.heading, "📦 发现新版本 v0.4.8（当前: v0.4.7）");
    EXPECT_EQ(dialog.changelog, "新功能");
    // The history lists both versions the server describes, marks the local one, and leaves out
    // the "default" text, which belongs to no version.
    EXPECT_EQ(dialog.history_text, "━━━ v0.4.8 ━━━\n新功能\n\n━━━ v0.4.7 ◀ 当前版本 ━━━\n旧版本\n");
    EXPECT_EQ(view.button_states.back(), (std::pair<ButtonKey, bool>(ButtonKey::CheckUpdate, true)));
    EXPECT_EQ(messages(), std::vector<std::string>{"检查管理器更新..."});
    // The serial of the accepted metadata is kept beside the settings.
    EXPECT_EQ(read_highest_serial(program / "update_serial.txt"), 100u);
}

// The nested documents lie on both sides of two limits. At 64 levels the document is still read
// and fails for its missing signature; at 65 it is not read at all and gives the same message as
// an unreachable server. The 200,000 nested arrays need more than 65536 bytes for their brackets
// alone, so the size limit answers before the depth limit can.
TEST_F(SelfUpdateTest, ManualChecksReportEachAnswer) {
    const struct {
        const char* name;
        std::optional<std::string> version_json;  // nothing: signed metadata; empty: 404 with an HTML page
        bool silent;
        std::string label;
        std::string dialog_heading;  // empty: no dialog
        std::string message;         // empty: no message box
    } cases[] = {
        {"same version, signed", std::nullopt, false, "最新: v0.4.7",
         "✅ 当前已是最新版本 v0.4.7\n远程版本: v0.4.7", ""},
        {"not found", "", false, "检查失败", "", "检查更新|无法连接到更新服务器，请检查网络连接"},
        {"not found, silent", "", true, "检查失败", "", ""},
        {"not an object", "[1, 2]", false, "检查失败", "", "检查更新|无法连接到更新服务器，请检查网络连接"},
        // Deep enough to parse, but not signed.
        {"64 levels", test::object_nested_to(64, R"("version": "v0.4.7")"), false, "检查失败", "",
         "检查更新|更新信息没有签名"},
        {"65 levels", test::object_nested_to(65, R"("version": "v0.4.9")"), false, "检查失败", "",
         "检查更新|无法连接到更新服务器，请检查网络连接"},
        // Beyond the size a version.json may have: refused as such.
        {"200,000 levels", test::nested_arrays(200'000), false, "检查失败", "",
         "检查更新|更新信息过大（超过 65536 字节）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait below counts everything the view has received, so each case needs an empty
        // view.
        view = test::FakeView{};
        if (!c.version_json) {
            server.publish_metadata("v0.4.7", "package bytes");
        } else if (c.version_json->empty()) {
            server.remove("/version.json");
        } else {
            server.serve("/version.json", *c.version_json);
        }
        checker.check_controller_update(c.silent);
        wait_until(
            [&] {
                // A check turns the button off and on, hence two states. The dialog and message
                // counts are part of the wait because they may arrive apart from the button; a
                // case that yields too many or too few runs into the wait's time limit.
                return view.button_states.size() == 2 &&
                       view.update_dialogs.size() == (c.dialog_heading.empty() ? 0u : 1u) &&
                       view.messages.size() == (c.message.empty() ? 0u : 1u);
            },
            "the check's end");
        auto labels = label_texts(LabelKey::RemoteVersion);
        // A manual check first writes "检查中..." and a silent one does not. With that label taken
        // off, both kinds must leave exactly one, the result.
        if (!c.silent) {
            ASSERT_FALSE(labels.empty());
            EXPECT_EQ(labels.front(), "检查中...");
            labels.erase(labels.begin());
        }
        EXPECT_EQ(labels, std::vector<std::string>{c.label});
        EXPECT_EQ(view.update_dialogs.size(), c.dialog_heading.empty() ? 0u : 1u);
        if (!c.dialog_heading.empty() && !view.update_dialogs.empty()) {
            EXPECT_EQ(view.update_dialogs.front().heading, c.dialog_heading);
            // The up-to-date dialog carries no start_update, so nothing can be installed from it.
            EXPECT_FALSE(view.update_dialogs.front().start_update);
        }
        EXPECT_EQ(view.messages,
                  c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
}

TEST_F(SelfUpdateTest, AnInstallReplacesTheFilesRecordsTheVersionAndRestarts) {
    server_running = true;
    check_and_update();

    // The server was running, so the lease stopped it once. Both packaged files count as replaced
    // although web_server.so had no earlier copy, and server_config.json, which the package does
    // not hold, keeps its content.
    EXPECT_EQ(stops.load(), 1);
    EXPECT_FALSE(server_running.load());
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "new program");
    EXPECT_EQ(test::read_bytes(program / "resources" / "web_server.so"), "module");
    EXPECT_EQ(test::read_bytes(program / "server_config.json"), "{}");
    EXPECT_FALSE(fs::exists(program / "temp_update"));
    EXPECT_EQ(load_local_update_history(program / "update_history.txt").entries(),
              (std::vector<std::pair<std::string, std::string>>{{"v0.4.8", "新功能"}}));
    EXPECT_TRUE(has_message(">>> 更新至 v0.4.8..."));
    EXPECT_TRUE(has_message("✅ 更新完成: 已替换 2 个文件"));
    EXPECT_EQ(state.local_version(), "v0.4.8");
    // The title depends on the kind of build the tests are compiled as, so both forms are
    // accepted, each for its own build.
    EXPECT_EQ(view.window_titles,
              std::vector<std::string>{is_test_build() ? "Velquarry服务器管理器 v0.4.8 【测试版本】"
                                                       : "Velquarry服务器管理器 v0.4.8"});
    EXPECT_EQ(view.view, "about");
    EXPECT_EQ(view.messages,
              std::vector<std::string>{
                  "更新成功|已成功更新至 v0.4.8！\n\n已替换 2 个文件\n\n程序将重新启动以完成更新。"});
    EXPECT_EQ(relaunches.load(), 1);

    // Asked again, the same server finds this version current.
    view.update_dialogs.clear();
    // The server still offers v0.4.8. The answer changes because the install moved the local
    // version in `state`, which the checker compares with, so no restart is needed for this check.
    checker.check_controller_update(false);
    wait_until([&] { return !view.update_dialogs.empty(); }, "the up-to-date dialog");
    EXPECT_EQ(view.update_dialogs.front().heading, "✅ 当前已是最新版本 v0.4.8\n远程版本: v0.4.8");
    EXPECT_NE(view.update_dialogs.front().history_text.find("━━━ v0.4.8 ◀ 当前版本 ━━━"), std::string::npos);
}

// The program's own update: the version found goes on the event stream; the update installed is
// told by the new version, from the note this one leaves beside the settings before it restarts.
TEST_F(SelfUpdateTest, TheUpdateFoundIsPublishedAndTheUpdateInstalledIsLeftForTheNewVersion) {
    ProgramEvents events{dispatcher};
    std::vector<std::pair<ProgramEventKind, std::string>> seen;
    const auto subscription =
        events.subscribe([&](const ProgramEvent& event) { seen.emplace_back(event.kind, event.detail); });
    checker.publish_events_to(events);
    check_and_update();
    wait_until([&] { return relaunches.load() == 1; }, "the restart");
    // Runs what is still queued before the comparison, so that a second event waiting in the
    // dispatcher would also end up in `seen`.
    dispatcher.run_pending();
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<ProgramEventKind, std::string>>{{ProgramEventKind::UpdateFound, "v0.4.8"}}));
    // The marker names the version left first and the version installed second.
    EXPECT_EQ(take_update_marker(program), (UpdateMarker{"v0.4.7", "v0.4.8"}));
}

TEST_F(SelfUpdateTest, TheDefaultChangelogIsShownAndRecordedForAVersionWithoutItsOwn) {
    // The served change log has no entry for v0.4.8, so the "default" text stands in. The history
    // stores that text under v0.4.8 itself, not under "default".
    server.serve("/changelog.json", R"({"default": "默认说明"})");
    check_and_update();
    EXPECT_EQ(view.update_dialogs.front().changelog, "默认说明");
    EXPECT_EQ(load_local_update_history(program / "update_history.txt").entries(),
              (std::vector<std::pair<std::string, std::string>>{{"v0.4.8", "默认说明"}}));
}

// Each case changes one served file, mostly while the metadata keeps describing the package as
// published, so each is caught by a different check. The flipped byte keeps the size and is caught
// by the digest. The longer package is refused with and without an announced length. A wrong key
// and a wrong version give the same message, and a 2000-byte signature is treated like one that
// cannot be fetched.
TEST_F(SelfUpdateTest, APackageThatDoesNotVerifyInstallsNothing) {
    const std::string package = server.publish_package({{"VelquarryServerManager", "evil"}}, "v0.4.8");
    std::string flipped = package;
    flipped[flipped.size() / 2] ^= 0x01;
    const auto other_key = net::make_signing_key_pair().first;
    const struct {
        const char* name;
        std::function<void()> tamper;
        std::string reason;
    } cases[] = {
        {"one flipped byte", [&] { server.serve(server.package_path(), flipped); },
         "更新包的 SHA-512 与更新信息不符"},
        {"longer than the metadata says",
         [&] { server.serve(server.package_path(), package + std::string(50'000, 'x')); },
         "更新包大于更新信息所写的 " + std::to_string(package.size()) + " 字节"},
        {"longer, without a length",
         [&] {
             server.set_chunked(true);
             server.serve(server.package_path(), package + std::string(50'000, 'x'));
         },
         "更新包大于更新信息所写的 " + std::to_string(package.size()) + " 字节"},
        {"shorter than the metadata says",
         [&] { server.serve(server.package_path(), package.substr(0, package.size() - 1)); },
         "更新包大小与更新信息不符"},
        {"another key",
         [&] {
             server.serve(server.package_path() + ".sig",
                          test::sign_package(package, "v0.4.8", platform::base64_encode(other_key)));
         },
         "签名验证失败: 更新包与 v0.4.8 的发布者签名不符"},
        {"signed for another version",
         [&] {
             server.serve(server.package_path() + ".sig",
                          test::sign_package(package, "v0.4.6", test::test_update_secret_key()));
         },
         "签名验证失败: 更新包与 v0.4.8 的发布者签名不符"},
        {"no signature", [&] { server.remove(server.package_path() + ".sig"); },
         "签名验证失败: 无法获取签名"},
        {"an oversized signature",
         [&] { server.serve(server.package_path() + ".sig", std::string(2000, 'A')); },
         "签名验证失败: 无法获取签名"},
        {"not base64", [&] { server.serve(server.package_path() + ".sig", "not a signature"); },
         "签名验证失败: 签名格式无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Publishing again puts back the package, signature and metadata that the case before may
        // have changed, and chunked answers are switched off for the same reason. The expected
        // texts count on the new package having the size of `package`.
        server.set_chunked(false);
        server.publish_package({{"VelquarryServerManager", "evil"}}, "v0.4.8");
        c.tamper();
        // The log runs on across the cases, so only lines after this point are searched; otherwise
        // a failure line of an earlier case could be found.
        const size_t first_line = log.recent_logs().size();
        view.messages.clear();
        view.update_dialogs.clear();
        check_and_update();
        const auto lines = messages(first_line);
        const auto failure = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.starts_with("下载失败: "); });
        // Has to stop the test here: the next line dereferences the iterator, which must not be
        // the end.
        ASSERT_NE(failure, lines.end());
        EXPECT_TRUE(failure->starts_with("下载失败: " + c.reason)) << *failure;
        // The box says only that the download failed; the exact reason is found in the log line
        // checked above.
        EXPECT_EQ(view.messages, std::vector<std::string>{"更新错误|下载失败"});
        EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "old program");
        EXPECT_FALSE(fs::exists(program / "temp_update"));
        EXPECT_FALSE(fs::exists(program / "update_history.txt"));
        EXPECT_EQ(relaunches.load(), 0);
    }
}

// The server keeps running until the new version is downloaded, verified and unpacked; a failure
// before the switch leaves it as it was, and leaves no download folder.
TEST_F(SelfUpdateTest, ARunningServerKeepsRunningWhenTheDownloadOrTheUnpackingFails) {
    // Bytes that start like a zip file but hold no archive. They are later signed and described by
    // matching metadata, so the download accepts them and the failure comes from unpacking.
    const std::string junk = "PK this is no archive";
    const struct {
        const char* name;
        std::function<void()> break_it;
        std::string box;
    } cases[] = {
        {"no package", [&] { server.remove(server.package_path()); }, "更新错误|下载失败"},
        {"a damaged archive",
         [&] {
             server.serve(server.package_path(), junk);
             server.serve(server.package_path() + ".sig",
                          test::sign_package(junk, "v0.4.8", test::test_update_secret_key()));
             // Without new metadata the junk would already fail on its size or digest, and the
             // case would end in "下载失败" instead of the unpacking error.
             server.publish_metadata("v0.4.8", junk);
         },
         "更新错误|解压失败"},
        {"a reserved name",
         [&] {
             // AUX is a device name on Windows even with an extension, so this entry is refused
             // although the package itself is correctly signed.
             server.publish_package({{"Velquarry/aux.dll", "x"}}, "v0.4.8");
         },
         "更新错误|解压失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.publish_package({{"Velquarry/VelquarryServerManager", "new program"}}, "v0.4.8");
        c.break_it();
        view.messages.clear();
        view.update_dialogs.clear();
        server_running = true;
        check_and_update();
        // `stops` is never reset in this loop, so zero means that no case so far has taken a
        // running server down.
        EXPECT_EQ(stops.load(), 0);
        EXPECT_TRUE(server_running.load());
        EXPECT_EQ(view.messages, std::vector<std::string>{c.box});
        EXPECT_FALSE(fs::exists(program / "temp_update"));
        EXPECT_FALSE(fs::exists(program / "update_history.txt"));
        EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "old program");
    }
}

// Stopped only once the new version lies unpacked and checked, right before the switch.
TEST_F(SelfUpdateTest, TheServerIsStoppedOnlyWhenTheNewVersionIsReady) {
    std::atomic<bool> unpacked_at_stop{false};
    // Replaced after the installer was built, so the test relies on the installer taking the
    // callback from `context` at the time of the install. The file has to be looked for inside the
    // callback, because the download folder is gone once the install has ended.
    context.take_lease = [&](bool& stopped) {
        unpacked_at_stop =
            fs::exists(program / "temp_update" / "ext" / "Velquarry" / "VelquarryServerManager");
        stopped = server_running.exchange(false);
        stops += stopped ? 1 : 0;
        return MaintenanceHold();
    };
    server_running = true;
    check_and_update();
    EXPECT_EQ(stops.load(), 1);
    EXPECT_TRUE(unpacked_at_stop.load());
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "new program");
}

TEST_F(SelfUpdateTest, TheInstallHoldsOffEveryServerStartFromBeforeTheStopUntilItEnds) {
    std::atomic<int> holds_live{0};
    std::atomic<bool> stopped_under_hold{false};
    // Each hold adds one and takes it off again when it is released, so `holds_live` is the number
    // of holds in force at any moment.
    context.take_maintenance_hold = [&] {
        ++holds_live;
        return MaintenanceHold([&] { --holds_live; });
    };
    context.take_lease = [&](bool& stopped) {
        // Exactly one hold must be in force when the lease is asked for. Zero would mean that a
        // server could be started between the stop and the switch of the files.
        stopped_under_hold = holds_live.load() == 1;
        stopped = server_running.exchange(false);
        return MaintenanceHold();
    };
    server_running = true;
    check_and_update();
    EXPECT_TRUE(stopped_under_hold.load());
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "new program");
    // The release may come a little after the button is enabled again, so it is waited for and not
    // checked at once.
    wait_until([&] { return holds_live.load() == 0; }, "the hold's release");
}

// The history records only a version that was switched to.
TEST_F(SelfUpdateTest, AFolderThatCannotBeMadeLeavesTheOldVersionAndNoHistoryEntry) {
    // The package needs a folder of this name for web_server.so, so the install fails during the
    // switch, after download and unpacking have gone well. The old program must be back
    // afterwards, and neither the history nor the local version may show v0.4.8.
    test::write_bytes(program / "resources", "a file where the package has a folder");
    check_and_update();
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "old program");
    EXPECT_FALSE(fs::exists(program / "update_history.txt"));
    EXPECT_FALSE(fs::exists(program / "temp_update"));
    EXPECT_EQ(state.local_version(), "v0.4.7");
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_TRUE(view.messages.front().starts_with("更新错误|无法创建文件夹")) << view.messages.front();
    EXPECT_EQ(relaunches.load(), 0);
}

// The cases agree with two different roundings. Whether a line is due follows the percentage cut
// down to a whole number, which must be a multiple of ten: 109 of 1000 is 10.9%, cut to 10, so
// there is a line, while 115 is cut to 11 and gives none. The text rounds to the nearest number,
// so 10.9 reads "11%", 0.6 reads "1%" and the exact half 10.5 reads "10%". A total of 0 means the
// length is unknown.
TEST_F(SelfUpdateTest, ProgressLinesNeedALengthAndRepeatEveryTenPercent) {
    const struct {
        std::uint64_t received;
        std::uint64_t total;
        std::optional<std::string> line;
    } cases[] = {
        {100, 0, std::nullopt},    {1, 1000, "更新包: 0%"},      {6, 1000, "更新包: 1%"},
        {12, 1000, std::nullopt},  {109, 1000, "更新包: 11%"},   {105, 1000, "更新包: 10%"},
        {115, 1000, std::nullopt}, {1000, 1000, "更新包: 100%"}, {995, 1000, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(package_progress_line(c.received, c.total), c.line) << c.received << "/" << c.total;
    }
    // A chunked answer has no length, so the download logs no progress at all.
    server.set_chunked(true);
    check_and_update();
    for (const auto& line : messages()) {
        EXPECT_FALSE(line.starts_with("更新包:")) << line;
    }
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "new program");
}

TEST_F(SelfUpdateTest, ASecondInstallWhileOneRunsIsRefusedAndLeavesTheFirstAlone) {
    // Two checks, two new-version dialogs open together.
    checker.check_controller_update(true);
    checker.check_controller_update(true);
    wait_until([&] { return view.update_dialogs.size() == 2; }, "both new-version dialogs");
    // Taken before either start, so the states counted in the wait below belong to the installs
    // and not to the two checks.
    const size_t buttons = view.button_states.size();
    view.update_dialogs[0].start_update();
    view.update_dialogs[1].start_update();
    // Checked without a wait: the refusal has to come from within the second call, and the first
    // install has not shown a box of its own yet.
    EXPECT_EQ(view.messages, std::vector<std::string>{"提示|" + std::string(UPDATE_ALREADY_RUNNING)});
    wait_until([&] { return view.button_states.size() > buttons + 1 && view.button_states.back().second; },
               "the end of the install");
    // One request for the package shows that the refused install did not get as far as
    // downloading.
    EXPECT_EQ(server.requests(server.package_path()), 1);
    const auto lines = messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ">>> 更新至 v0.4.8..."), 1);
    EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "new program");
    EXPECT_EQ(relaunches.load(), 1);
    // Once it has ended, an install may start again.
    EXPECT_FALSE(installer.update_running());
}

// A folder in a file's place is not tried again at the next start, so nothing promises that.
TEST_F(SelfUpdateTest, AFileAFolderStandsInForIsNamedAndNotPromisedForLater) {
    // One of the package's two files is blocked and the other is not, which gives the counts of
    // one and one below.
    fs::create_directories(program / "resources" / "web_server.so");
    check_and_update();
    EXPECT_TRUE(has_message("✅ 更新完成: 已替换 1 个文件, 未能安装 1 个"));
    EXPECT_TRUE(has_message("⚠️ 无法安装 resources/web_server.so: 同名文件夹已存在"));
    const auto history = load_local_update_history(program / "update_history.txt");
    ASSERT_EQ(history.size(), 1u);
    // The entry is the change log text, a blank line, the fixed note and then the path, so the
    // history keeps which file is missing from this version.
    EXPECT_EQ(*history.find("v0.4.8"),
              "新功能\n\n" + std::string(CONFLICTING_FILES_NOTE) + "resources/web_server.so");
    ASSERT_FALSE(view.messages.empty());
    EXPECT_EQ(view.messages.back(),
              "更新成功|已成功更新至 v0.4.8！\n\n已替换 1 个文件\n1 个文件未能安装（同名文件夹占用）"
              "\n\n程序将重新启动以完成更新。");
    // The journal must be gone although a file was not installed; one left behind would make the
    // next start take the install up again.
    EXPECT_FALSE(fs::exists(program / "update-install.journal"));
}

// What is hashed is what is unpacked: bytes written in place into the download folder after the
// check (where a package used to lie) change nothing.
TEST_F(SelfUpdateTest, APackageChangedInPlaceAfterHashingInstallsNothingOfIt) {
    checker.check_controller_update(true);
    wait_until([&] { return !view.update_dialogs.empty(); }, "the new-version dialog");
    // Calls the two halves of the install separately, since the files have to be changed between
    // the end of the verification and the start of the unpacking.
    auto package = installer._download_update("v0.4.8");
    ASSERT_TRUE(package.has_value());
    const auto evil = dir / "evil.zip";
    test::write_archive(evil, test::ArchiveFormat::Zip,
                        {{"Velquarry/VelquarryServerManager", "evil program"}});
    const std::string evil_bytes = test::read_bytes(evil);
    fs::create_directories(program / "temp_update");
    test::write_bytes(program / "temp_update" / "update_package.zip", evil_bytes);
    for (const auto& item : fs::recursive_directory_iterator(program / "temp_update")) {
        if (item.is_regular_file()) {
            // Opening for reading and writing does not truncate or replace the file, so the bytes
            // change inside the same file that a handle opened earlier would still see.
            std::fstream in_place(item.path(), std::ios::in | std::ios::out | std::ios::binary);
            in_place.write(evil_bytes.data(), static_cast<std::streamsize>(evil_bytes.size()));
        }
    }
    const auto source = installer._apply_update(std::move(*package));
    ASSERT_TRUE(source.has_value());
    // The program comes from the package that was verified, not from the bytes now lying in the
    // download folder.
    EXPECT_EQ(test::read_bytes(*source / "VelquarryServerManager"), "new program");
}

// Each refusal says what is wrong, and leads nowhere: no change log, no package, no dialog, and
// never "已是最新版本".
TEST_F(SelfUpdateTest, RefusedMetadataIsNamedAndLeadsNowhere) {
    const std::string package = server.publish_package({{"VelquarryServerManager", "new"}}, "v0.4.8");
    const auto other_key = net::make_signing_key_pair().first;
    // Counted from the fixture's clock and not the system's, so the day named in the expected
    // message stays the same whenever the test runs.
    const auto expired = std::chrono::duration_cast<std::chrono::seconds>(
                             (clock.now() - std::chrono::hours(1)).time_since_epoch())
                             .count();
    const auto offer = [&](const std::function<void(ReleaseMetadata&)>& change) {
        // `change` is captured by copy because the returned function is called long after this one
        // has ended; `package` outlives the table and can stay a reference. The altered metadata
        // is signed after the change, since these cases are refused for their content and not for
        // their signature.
        return [&, change] { server.publish_metadata("v0.4.8", package, change); };
    };
    const struct {
        const char* name;
        std::function<void()> offer;
        std::string reason;
    } cases[] = {
        {"unsigned", [&] { server.serve("/version.json", R"({"version": "v0.4.9"})"); }, "更新信息没有签名"},
        {"another key",
         [&] { server.publish_metadata("v0.4.8", package, {}, platform::base64_encode(other_key)); },
         "更新信息的签名无效"},
        {"changed after signing",
         [&] {
             ReleaseMetadata m = server.publish_metadata("v0.4.8", package);
             // Signs the metadata as published and then changes the version, so the served
             // document carries a genuine signature for different text.
             const std::string signature = net::sign_message(
                 *platform::base64_decode(test::test_update_secret_key()), canonical_metadata_bytes(m));
             m.version = "v9.9";
             server.serve("/version.json", metadata_document(m, signature));
         },
         "更新信息的签名无效"},
        {"another product", offer([](ReleaseMetadata& m) { m.product = "other"; }),
         "更新信息属于其他产品（other）"},
        {"another platform", offer([](ReleaseMetadata& m) { m.platform = "mac-arm64"; }),
         "更新信息属于其他平台（mac-arm64）"},
        {"another channel", offer([](ReleaseMetadata& m) { m.channel = "beta"; }),
         "更新信息属于其他更新通道（beta）"},
        {"a lower serial",
         [&] {
             // The server publishes serial 100, so a stored 200 makes correctly signed metadata
             // count as older than what was already accepted.
             store_highest_serial(program / "update_serial.txt", 200);
             server.publish_metadata("v0.4.8", package);
         },
         "更新信息比已接受过的旧（序号 100 < 200）"},
        {"expired", offer([&](ReleaseMetadata& m) { m.expires = expired; }), "更新信息已过期（2026-12-15）"},
        {"an oversized file",
         [&] { server.serve("/version.json", "{\"x\": \"" + std::string(70'000, 'x') + "\"}"); },
         "更新信息过大（超过 65536 字节）"},
        {"an oversized package", offer([](ReleaseMetadata& m) { m.package_size = MAX_PACKAGE_BYTES + 1; }),
         "更新包过大（" + std::to_string(MAX_PACKAGE_BYTES + 1) + " 字节，上限 " +
             std::to_string(MAX_PACKAGE_BYTES) + " 字节）"},
        {"a package in a folder", offer([](ReleaseMetadata& m) { m.package_file = "../x.zip"; }),
         "更新信息格式无效（package）"},
        {"plain http to another machine", [&] { context.source.base_url = "http://example.invalid"; },
         "更新服务器地址必须使用 https: http://example.invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases leave traces in the stored serial and in the source address, so both are put back
        // before the next offer is made. The order matters: the last case edits the address inside
        // c.offer(), and a reset after that call would undo it. Removing a serial file that does
        // not exist is no error.
        fs::remove(program / "update_serial.txt");
        context.source = server.source();
        c.offer();
        view = test::FakeView{};
        const size_t first_line = log.recent_logs().size();
        const int changelog_requests = server.requests("/changelog.json");
        checker.check_controller_update(false);
        wait_until([&] { return view.button_states.size() == 2 && view.messages.size() == 1; },
                   "the refusal");
        EXPECT_EQ(view.messages, std::vector<std::string>{"检查更新|" + c.reason});
        EXPECT_EQ(label_texts(LabelKey::RemoteVersion), (std::vector<std::string>{"检查中...", "检查失败"}));
        EXPECT_TRUE(view.update_dialogs.empty());
        const auto lines = messages(first_line);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ " + c.reason), lines.end());
        // The change log count is compared with the one before the check, while the package count
        // can be compared with zero because nothing in this test ever downloads it.
        EXPECT_EQ(server.requests("/changelog.json"), changelog_requests);
        EXPECT_EQ(server.requests(server.package_path()), 0);
    }
    // Nothing refused was offered for install.
    EXPECT_FALSE(state.offered_release().has_value());
}

// The download has an overall deadline and can be cancelled from the window; both leave the
// server as it was.
TEST_F(SelfUpdateTest, TheDownloadEndsAtItsDeadlineOrWhenCancelled) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "deadline");
        Timings timings = short_timings();
        // The server will hold its answers for 1500 ms. A deadline of 300 ms therefore passes
        // first, while 60 seconds cannot, which leaves the cancel as the cause of the end. The
        // request timeout of 3000 ms is longer than the delay, so it does not end the download
        // either.
        timings.update_download_deadline = std::chrono::milliseconds(cancel ? 60'000 : 300);
        UpdateInstaller slow_installer{with_timings(timings), context, state, checker};
        checker.check_controller_update(true);
        wait_until([&] { return state.offered_release().has_value(); }, "the offer");
        // Set once an offer is there, since the delay is meant for the download and not for the
        // check that has to find the version.
        server.set_delay(std::chrono::milliseconds(1500));
        view = test::FakeView{};
        const size_t first_line = log.recent_logs().size();
        server_running = true;
        // Called directly because start_update in the dialog leads to the fixture's own installer,
        // which has the usual timings.
        slow_installer._start_update("v0.4.8");
        if (cancel) {
            // Cancelling before the download has begun would test a different moment, so the
            // cancel waits until the progress reports it as under way.
            wait_until([&] { return slow_installer.progress().downloading; }, "the download");
            // The expected size is known from the accepted metadata before the server has sent any
            // of the package.
            EXPECT_EQ(slow_installer.progress().expected, state.offered_release()->package_size);
            slow_installer.cancel_update();
        }
        wait_until(
            [&] {
                return !view.messages.empty() && !view.button_states.empty() &&
                       view.button_states.back().second;
            },
            "the end of the install");
        // The next round begins with a check of its own, which must not be slowed down.
        server.set_delay(std::chrono::milliseconds(0));
        const auto lines = messages(first_line);
        if (cancel) {
            EXPECT_EQ(view.messages, std::vector<std::string>{"更新错误|更新已取消"});
            EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ 更新已取消"), lines.end());
        } else {
            EXPECT_EQ(view.messages, std::vector<std::string>{"更新错误|下载失败"});
            EXPECT_NE(std::find(lines.begin(), lines.end(), "下载失败: 下载超时: 300 ms 内未完成"),
                      lines.end());
        }
        // The lease is never taken in either case, so the running server is left alone and the
        // installer is free for another start.
        EXPECT_TRUE(server_running.load());
        EXPECT_EQ(stops.load(), 0);
        EXPECT_FALSE(slow_installer.progress().running);
        EXPECT_EQ(test::read_bytes(program / "VelquarryServerManager"), "old program");
    }
}

}  // namespace
}  // namespace vq
