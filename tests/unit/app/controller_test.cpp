#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "app/velquarry_server_controller.h"
#include "history/history_store.h"
#include "platform/paths.h"
#include "support/fake_view.h"
#include "support/local_http_server.h"
#include "support/test_support.h"
#include "update/update_marker.h"

namespace vq {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

class ControllerTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", (dir.path() / "xdg").string()};
    test::ManualDispatcher dispatcher;
    test::FakeClock clock{test::FakeClock::local(2026, 12, 15, 10, 0, 0)};
    ThemeEngine theme;
    // A controller does not own its view: every view made here lasts until the test ends.
    std::vector<std::unique_ptr<test::FakeView>> views;
    test::FakeView* view = nullptr;

    std::unique_ptr<VelquarryServerController> make_controller(std::function<void()> relaunch = {}) {
        std::filesystem::create_directories(dir / "resources");
        ControllerEnvironment environment{dispatcher, clock, theme, Timings{}, dir.path(), dir / "resources"};
        environment.relaunch_program = std::move(relaunch);
        environment.server_names = test::unused_server_names();
        view = views.emplace_back(std::make_unique<test::FakeView>()).get();
        auto controller = std::make_unique<VelquarryServerController>(environment, *view);
        controller->start();
        return controller;
    }
};

TEST_F(ControllerTest, StartUpLoadsSavesSetsUpTheWindowAndShowsTheDashboard) {
    auto controller = make_controller();

    EXPECT_THAT(view->calls,
                ElementsAre("setup_window", "build_ui", "switch_view:dashboard", "start_system_tray"));
    EXPECT_EQ(view->setup.title,
              is_test_build() ? "Velquarry服务器管理器 v0.4.7 【测试版本】" : "Velquarry服务器管理器 v0.4.7");
    EXPECT_TRUE(view->setup.icon_file.empty());
    EXPECT_EQ(controller->config().config_file(), dir / "server_config.json");
    EXPECT_EQ(controller->icon_base_path(), dir / "resources" / "icon_256.png");
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json")).size(), SETTINGS.size());
    EXPECT_EQ(controller->vars().whole_number("game_port"), 7777);
    EXPECT_TRUE(controller->day_vars().boolean("sunday"));
}

TEST_F(ControllerTest, AStartThatFinishesAnInstallOfItsOwnExecutableStartsTheNewOne) {
    // Killed after the journal was written: the program's own file still waits beside it.
    const auto program = dir.path() / platform::executable_path().filename();
    test::write_bytes(program, "old program");
    test::write_bytes(dir / (program.filename().string() + ".new-update"), "new program");
    test::write_bytes(dir / "update-install.journal", program.filename().string() + "\n");
    int relaunches = 0;
    auto controller = make_controller([&] { ++relaunches; });
    EXPECT_EQ(test::read_bytes(program), "new program");
    // The old code starts nothing of its own: no update check, no build check, no server.
    EXPECT_THAT(dispatcher.waiting_delays(), IsEmpty());
    dispatcher.run_pending();
    EXPECT_EQ(relaunches, 1);
}

TEST_F(ControllerTest, WindowIconIsSetOnlyWhenTheFileExists) {
    std::filesystem::create_directories(dir / "resources");
    test::write_bytes(dir / "resources" / "icon.ico", "ico");
    auto controller = make_controller();
    EXPECT_EQ(view->setup.icon_file, dir / "resources" / "icon.ico");
}

TEST_F(ControllerTest, DelayedStartUpPostsFollowTheSettings) {
    {
        auto controller = make_controller();
        // The program's update check, then the game server's build check.
        EXPECT_THAT(dispatcher.waiting_delays(), ElementsAre(1000ms, 10000ms));
        // Both run here (the build check, without an install root, does nothing), so that nothing
        // of this controller is left in the queue for the next one.
        dispatcher.advance(10s);
        dispatcher.run_pending();
        // The 1 s post is the silent update check; its query finds no update server here.
        ASSERT_TRUE(test::run_until(dispatcher, [&] {
            return !view->button_states.empty() &&
                   view->button_states.back() == std::pair<ButtonKey, bool>(ButtonKey::CheckUpdate, true);
        }));
        const auto remote =
            std::find_if(view->labels.begin(), view->labels.end(),
                         [](const LabelUpdate& label) { return label.key == LabelKey::RemoteVersion; });
        ASSERT_NE(remote, view->labels.end());
        EXPECT_EQ(remote->text, "检查失败");
        // Without auto_start_server nothing tries to start the server.
        EXPECT_THAT(view->messages, IsEmpty());
        EXPECT_THAT(view->server_controls, IsEmpty());
        EXPECT_THAT(controller->activity_log().recent_logs(), Not(Contains(HasSubstr("正在启动服务器"))));
    }
    test::write_bytes(dir / "server_config.json", R"({"auto_start_server": true})");
    auto controller = make_controller();
    EXPECT_THAT(dispatcher.waiting_delays(), ElementsAre(1000ms, 10000ms, 3000ms));
    dispatcher.advance(2999ms);
    dispatcher.run_pending();
    EXPECT_THAT(view->messages, IsEmpty());  // not before its 3 seconds
    dispatcher.advance(1ms);
    dispatcher.run_pending();
    EXPECT_THAT(view->messages, ElementsAre("错误|请先设置安装根目录"));  // the server start, without a root
}

TEST_F(ControllerTest, LinesLoggedDuringStartUpReachTheLogBoxOnceTheLoopRuns) {
    test::write_bytes(dir / "server_config.json", "{broken");
    auto controller = make_controller();
    controller->activity_log().log_message("hello");
    dispatcher.run_pending();
    ASSERT_EQ(view->log_lines.size(), 2u);
    EXPECT_THAT(view->log_lines[0], ::testing::HasSubstr("server_config.json.broken-20261215-100000"));
    EXPECT_EQ(view->log_lines[1], "[10:00:00] hello");
}

}  // namespace
}  // namespace vq

namespace vq {
namespace {

TEST_F(ControllerTest, LayoutSwitchSavesLogsAndRebuildsShowingTheSameView) {
    auto controller = make_controller();
    view->switch_view("automation");
    controller->vars().set_text("max_players", "12");  // unsaved field content
    view->calls.clear();

    controller->_switch_layout("top_nav");

    EXPECT_THAT(view->calls, ElementsAre("build_ui", "switch_view:automation"));
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["layout_key"], "top_nav");
    EXPECT_THAT(controller->activity_log().recent_logs().back(),
                ::testing::EndsWith("📐 布局已切换为: 顶部导航栏"));
    EXPECT_EQ(controller->vars().text("max_players"), "12");
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["max_players"], 4);
}

TEST_F(ControllerTest, AppearanceSwitchAppliesSavesAndLogsWithoutRebuilding) {
    auto controller = make_controller();
    std::vector<std::string> applied;
    theme.set_toolkit_applier([&](const ThemeEngine& t) { applied.push_back(t.appearance_mode); });
    view->calls.clear();

    controller->_switch_appearance("Light");

    EXPECT_THAT(applied, ElementsAre("Light"));
    EXPECT_TRUE(view->calls.empty());
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["appearance_mode"], "Light");
    EXPECT_THAT(controller->activity_log().recent_logs().back(), ::testing::EndsWith("🌓 外观模式 → Light"));
}

TEST_F(ControllerTest, OpenSaveDirectoryCreatesTheFolderOrReportsWhyNot) {
    auto controller = make_controller();
    const auto saves = dir / "saves" / "deep";
    controller->config().modify([&](Json& c) { c["save_game_path"] = saves.string(); });
    controller->open_save_directory();
    EXPECT_TRUE(std::filesystem::is_directory(saves));
    EXPECT_THAT(view->opened_folders, ElementsAre(saves));
    EXPECT_TRUE(view->messages.empty());

    controller->config().modify([](Json& c) { c["save_game_path"] = ""; });
    controller->open_save_directory();
    EXPECT_EQ(view->opened_folders.size(), 1u);
    ASSERT_EQ(view->messages.size(), 1u);
    EXPECT_THAT(view->messages[0], ::testing::StartsWith("错误|"));

    controller->config().modify([&](Json& c) { c["save_game_path"] = saves.string(); });
    view->open_folder_succeeds = false;
    controller->open_save_directory();
    ASSERT_EQ(view->messages.size(), 2u);
    EXPECT_THAT(view->messages[1], ::testing::HasSubstr("无法打开文件夹"));
}

// A backup's outcome goes out on the program's event stream: the history records it at the time
// it happened, and the backup view's list is brought up to date.
TEST_F(ControllerTest, ABackupsOutcomeReachesTheHistoryAndTheListOfBackups) {
    auto controller = make_controller();
    const auto failed_at =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    controller->backups().manual_backup();  // without an install root it fails
    controller->backups().wait_for_manual_backup();
    clock.advance(90s);
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return !view->backup_lists.empty(); }));

    std::optional<HistoryChart> chart;
    controller->history().request_chart(HistoryRange::Day, [&](HistoryChart c) { chart = std::move(c); });
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return chart.has_value(); }));
    ASSERT_EQ(chart->events.size(), 1u);
    EXPECT_EQ(chart->events[0].kind, HistoryEventKind::BackupFailed);
    EXPECT_EQ(chart->events[0].time, failed_at);
}

// After a self-update the new version tells of it at its first start, from the note the old
// version left; a note for a version other than this one (the update did not take) is dropped.
TEST_F(ControllerTest, TheFirstStartAfterAnUpdateSendsProgramUpdatedOnceFromTheNote) {
    test::LocalHttpServer hook;
    std::mutex mutex;
    std::vector<std::string> received;
    hook.server().Post("/hook", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        received.push_back(request.body);
        response.set_content("{}", "application/json");
    });
    hook.start();
    const auto sent = [&] {
        std::lock_guard lock(mutex);
        return received;
    };
    test::write_bytes(dir / "server_config.json",
                      Json{{"notify_url", hook.url("/hook")}, {"notify_kind", "json"}}.dump());
    struct Case {
        UpdateMarker marker;
        bool told;
    };
    // Kept until the end: the dispatcher still holds work posted by each.
    std::vector<std::unique_ptr<VelquarryServerController>> controllers;
    for (const Case& c : {Case{{"v0.4.6", "v0.4.5"}, false}, Case{{"v0.4.6", "v0.4.7"}, true}}) {
        SCOPED_TRACE(c.marker.to);
        write_update_marker(dir.path(), c.marker);
        auto& controller = controllers.emplace_back(make_controller());
        EXPECT_FALSE(std::filesystem::exists(dir / UPDATE_MARKER_FILE));
        const auto lines = controller->activity_log().recent_logs();
        const bool logged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("⬆️ 管理程序已从 v0.4.6 更新到 v0.4.7") != std::string::npos;
        });
        EXPECT_EQ(logged, c.told);
    }
    ASSERT_TRUE(test::run_until(dispatcher, [&] { return !sent().empty(); }));
    const auto body = Json::parse(sent().front());
    EXPECT_EQ(body["event"], "program_updated");
    EXPECT_THAT(body["text"].get<std::string>(), HasSubstr("v0.4.7"));
    // Once: a start without a note sends nothing more, and the stale note sent nothing.
    controllers.push_back(make_controller());
    dispatcher.run_pending();
    EXPECT_EQ(sent().size(), 1u);
}

void keep_text(void* receiver, const char* text);

// The web page's status carries the progress bar of the long work under way.
TEST_F(ControllerTest, TheWebStatusShowsTheProgressOfTheWorkUnderWay) {
    auto controller = make_controller();
    const VqWebController& web = controller->web_controller();
    const auto progress_of_status = [&] {
        std::string text;
        std::thread([&] { web.read_status(web.context, &keep_text, &text); }).join();
        return Json::parse(text)["progress"];
    };
    EXPECT_EQ(progress_of_status(), Json::parse(R"({"running": false})"));

    auto task = controller->progress().begin(TaskKind::Validate, ProgressUnit::Bytes);
    task.report("校验", 2684354560, 5368709120);
    EXPECT_EQ(progress_of_status(),
              Json::parse(R"({"running": true, "kind": "validate", "title": "校验服务器文件",
        "stage": "校验", "unit": "bytes", "done": 2684354560, "total": 5368709120, "percent": 50,
        "amount": "2.5 GB / 5.0 GB"})"));

    task.end();
    EXPECT_EQ(progress_of_status(), Json::parse(R"({"running": false})"));
}

// The web control end module's side: it reads the log and asks for a backup from a thread of
// its own, and the backup waits for the interface thread.
void keep_text(void* receiver, const char* text) {
    *static_cast<std::string*>(receiver) = text;
}

TEST_F(ControllerTest, WebModuleReadsTheHistoryOfTheProgramFolder) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    {
        HistoryStore store(dir / HISTORY_FILE_NAME, [](const std::string&) {});
        store.add_samples(
            {{now - 3 * 24 * 3600, true, 1, {"Old \xff"}, 10, 20}, {now - 60, true, 2, {"Ada"}, 30, 40}});
    }
    auto controller = make_controller();
    const VqWebController& web = controller->web_controller();
    std::string day;
    std::string week;
    std::string fallback;
    std::thread module_thread([&] {
        web.read_history(web.context, "24h", &keep_text, &day);
        web.read_history(web.context, "7d", &keep_text, &week);
        web.read_history(web.context, "bogus", &keep_text, &fallback);
    });
    module_thread.join();
    const Json day_chart = Json::parse(day);
    ASSERT_EQ(day_chart["points"].size(), 1u);
    EXPECT_EQ(day_chart["points"][0]["names"], Json::parse(R"(["Ada"])"));
    EXPECT_EQ(day_chart["points"][0]["players"], 2);
    const Json week_chart = Json::parse(week);  // a name that is not UTF-8 arrives replaced
    ASSERT_EQ(week_chart["points"].size(), 2u);
    EXPECT_EQ(week_chart["points"][0]["names"][0], "Old \ufffd");
    EXPECT_EQ(Json::parse(fallback)["range"], "24h");
}

TEST_F(ControllerTest, WebModuleReadsTheLogAndItsBackupRunsOnTheInterfaceThread) {
    auto controller = make_controller();
    controller->activity_log().log_message("one");
    controller->activity_log().log_message("two \xff");  // server output need not be UTF-8
    const VqWebController& web = controller->web_controller();
    EXPECT_EQ(web.version, VQ_WEB_CONTROLLER_VERSION);

    // The reader already has the line "one": it asks only for what came after it.
    const long long one_id =
        static_cast<long long>(controller->activity_log().lines_after(0, 500).last_id) - 1;

    std::string log_text;
    std::string none_text;
    std::string newer_text;
    std::thread module_thread([&] {
        web.read_log(web.context, 2, &keep_text, &log_text);
        web.read_log(web.context, -5, &keep_text, &none_text);
        web.read_log_after(web.context, one_id, 500, &keep_text, &newer_text);
        web.back_up(web.context);
    });
    module_thread.join();

    EXPECT_EQ(Json::parse(log_text), Json::parse(R"(["[10:00:00] one", "[10:00:00] two \ufffd"])"));
    EXPECT_EQ(none_text, "[]");
    EXPECT_EQ(Json::parse(newer_text),
              Json({{"lines", {{{"id", one_id + 1}, {"text", "[10:00:00] two \ufffd"}}}},
                    {"last_id", one_id + 1},
                    {"missed", 0}}));
    EXPECT_THAT(controller->activity_log().recent_logs().back(), ::testing::EndsWith("two \xff"));

    EXPECT_THAT(controller->activity_log().recent_logs(),
                ::testing::Not(::testing::Contains(::testing::EndsWith(">>> 手动备份"))));
    dispatcher.run_pending();  // the backup starts here, not on the module's thread
    controller->backups().wait_for_manual_backup();
    dispatcher.run_pending();
    const auto lines = controller->activity_log().recent_logs();
    EXPECT_THAT(lines, ::testing::Contains(::testing::EndsWith(">>> 手动备份")));
}

}  // namespace
}  // namespace vq
