#include "monitor/status_presenter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/fake_view.h"
#include "support/test_support.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class StatusPresenterTest : public ::testing::Test {
protected:
    ServerStatus status;
    test::FakeView view;
    test::ManualDispatcher dispatcher;
    test::FakeClock clock;
    ActivityLog log{clock, dispatcher};
    Timings timings;
    StatusPresenter presenter{services(timings), status};

    Services services(const Timings& with) { return Services{log, dispatcher, view, clock, with}; }

    // key → "text|tone" of one snapshot.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> shown;
        for (const auto& update : presenter.status_snapshot()) {
            shown[std::string(label_key_name(update.key))] =
                update.text + "|" + (update.tone ? test::tone_name(*update.tone) : "");
        }
        return shown;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> order;
        for (const auto& update : presenter.status_snapshot()) {
            order.push_back(std::string(label_key_name(update.key)));
        }
        return order;
    }
};

// Switches LC_NUMERIC to a locale with a decimal comma for its lifetime, as the toolkit does when
// the user's environment asks for one. Machines without such a locale get one made by localedef.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        previous_ = std::setlocale(LC_NUMERIC, nullptr);
        if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
            return;
        }
        test::write_bytes(
            dir_ / "comma.src",
            "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n");
        const std::string command = "localedef -c -f UTF-8 -i '" + (dir_ / "comma.src").string() + "' '" +
                                    (dir_ / "comma.UTF-8").string() + "' >/dev/null 2>&1";
        [[maybe_unused]] const int status = std::system(command.c_str());
        locale_path_.emplace("LOCPATH", dir_.path().string());
        std::setlocale(LC_NUMERIC, "comma.UTF-8");
    }
    ~DecimalCommaLocale() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    static bool active() {
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        return std::string(text) == "1,5";
    }

private:
    std::string previous_;
    test::TempDir dir_;
    std::optional<test::ScopedEnv> locale_path_;
};

TEST_F(StatusPresenterTest, PercentagesUseADecimalPointUnderADecimalCommaLocale) {
    DecimalCommaLocale comma;
    if (!DecimalCommaLocale::active()) {
        GTEST_SKIP() << "no locale with a decimal comma can be made here";
    }
    status.cpu_usage = 12.34;
    status.memory_usage = 99.96;
    const auto shown = snapshot();
    EXPECT_EQ(shown.at("cpu"), "12.3%|");
    EXPECT_EQ(shown.at("mem"), "100.0%|");
}

TEST_F(StatusPresenterTest, NoAnswerYetShowsAStoppedServer) {
    const auto shown = snapshot();
    EXPECT_EQ(shown.at("cpu"), "0.0%|");
    EXPECT_EQ(shown.at("mem"), "0.0%|");
    EXPECT_EQ(shown.at("port"), "关闭|muted");
    EXPECT_EQ(shown.at("server"), "已停止|bad");
    EXPECT_EQ(shown.at("players"), "0|");
    EXPECT_EQ(shown.at("player_list"), "  暂无数据|");
    for (const char* key : {"phase", "duration", "milestone", "techtier"}) {
        EXPECT_EQ(shown.at(key), "--|") << key;
    }
    EXPECT_EQ(presenter.check_port_status(), "关闭");
}

TEST_F(StatusPresenterTest, AnsweredStateFillsEveryCardInOrder) {
    status.set_server_state(Json::parse(R"({
        "numConnectedPlayers": 2, "connectedPlayers": [{"name": "A"}, {"playerName": "B"}],
        "gamePhase": "/Game/GP_Project_Assembly_Phase_2", "totalGameDuration": 90061,
        "activeSchematic": "/Game/Schematic_1-2.Schematic_1-2_C", "techTier": 3})"));
    status.player_count = 2;
    status.cpu_usage = 12.34;
    status.memory_usage = 56.78;
    presenter.set_next_backup_time([] { return test::FakeClock::local(2025, 3, 7, 18, 30, 0); });
    presenter.set_next_start_display([] {
        return std::vector<LabelUpdate>{{LabelKey::NextRestart, "03-09 17:00", Tone::Accent},
                                        {LabelKey::RestartCountdown, "1:00:00", std::nullopt}};
    });

    EXPECT_THAT(keys(), ::testing::ElementsAre("cpu", "mem", "port", "server", "players", "player_list",
                                               "phase", "duration", "milestone", "techtier", "next_backup",
                                               "next_restart", "restart_countdown"));
    const auto shown = snapshot();
    EXPECT_EQ(shown.at("cpu"), "12.3%|");
    EXPECT_EQ(shown.at("mem"), "56.8%|");
    EXPECT_EQ(shown.at("port"), "开启|good");
    EXPECT_EQ(shown.at("server"), "运行中|good");
    EXPECT_EQ(shown.at("players"), "2|");
    EXPECT_EQ(shown.at("player_list"), "  1. A\n  2. B|");
    EXPECT_EQ(shown.at("phase"), "Phase 2 - 建造坞|");
    EXPECT_EQ(shown.at("duration"), "1天1小时1分|");
    EXPECT_EQ(shown.at("milestone"), "T1-2|");
    EXPECT_EQ(shown.at("techtier"), "T3|");
    EXPECT_EQ(shown.at("next_backup"), "2025-03-07 18:30|");
    EXPECT_EQ(shown.at("next_restart"), "03-09 17:00|accent");

    presenter.set_next_backup_time([] { return std::nullopt; });
    EXPECT_EQ(snapshot().at("next_backup"), "未计划|");
}

TEST_F(StatusPresenterTest, CountsAndTiersFollowTheirOwnRules) {
    status.set_server_state(Json::parse(R"({"numConnectedPlayers": 0, "techTier": 0,
        "connectedPlayers": [{}, {}]})"));
    EXPECT_EQ(snapshot().at("player_list"), "  0 名玩家在线（API未返回名称）|");
    EXPECT_EQ(snapshot().at("techtier"), "--|");

    status.set_server_state(Json::parse(R"({"numConnectedPlayers": 0})"));
    EXPECT_EQ(snapshot().at("player_list"), "  暂无在线玩家|");
    EXPECT_EQ(snapshot().at("server"), "运行中|good");
}

TEST_F(StatusPresenterTest, ARefreshEndsAtTheFirstFailingStep) {
    presenter.set_next_backup_time([] { return std::nullopt; });
    status.set_server_state(Json::parse(R"({"gamePhase": "/Game/GP_Final", "totalGameDuration": "long"})"));
    EXPECT_THAT(keys(),
                ::testing::ElementsAre("cpu", "mem", "port", "server", "players", "player_list", "phase"));

    status.set_server_state(Json::parse(R"({"connectedPlayers": [42]})"));
    EXPECT_THAT(keys(), ::testing::ElementsAre("cpu", "mem", "port", "server", "players"));

    status.set_server_state(Json::object());
    presenter.set_next_start_display([]() -> std::vector<LabelUpdate> { throw std::runtime_error("bad"); });
    EXPECT_EQ(keys().back(), "next_backup");
}

TEST_F(StatusPresenterTest, TheLoopPostsRefreshesThatReachTheView) {
    Timings quick;
    quick.status_refresh_interval = 5ms;
    StatusPresenter looping{services(quick), status};
    status.cpu_usage = 50.0;
    {
        std::jthread loop([&](std::stop_token stop) { looping.update_status_display(stop); });
        while (dispatcher.queued() < 2) {
            std::this_thread::sleep_for(1ms);
        }
    }  // the loop ends when asked
    const size_t queued = dispatcher.queued();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(dispatcher.queued(), queued);

    dispatcher.run_pending();
    ASSERT_FALSE(view.labels.empty());
    EXPECT_EQ(view.labels.front().key, LabelKey::Cpu);
    EXPECT_EQ(view.labels.front().text, "50.0%");
}

TEST_F(StatusPresenterTest, RefreshesQueuedForAPresenterThatIsGoneDoNothing) {
    {
        Timings quick;
        StatusPresenter short_lived{services(quick), status};
        std::jthread loop([&](std::stop_token stop) { short_lived.update_status_display(stop); });
        while (dispatcher.queued() == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(dispatcher.run_pending(), 1u);
    EXPECT_TRUE(view.labels.empty());
}

}  // namespace
}  // namespace vq
