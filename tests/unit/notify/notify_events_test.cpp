#include "notify/notify_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "config/settings.h"

namespace vq {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::HasSubstr;
using ::testing::Not;

// The events a new file chooses, as the owner was promised them.
const std::set<std::string_view> DEFAULT_CHOICE{"server_crashed",       "crash_loop",
                                                "server_hung",          "backup_failed",
                                                "server_update_found",  "server_update_installed",
                                                "server_update_failed", "program_updated"};

std::set<std::string_view> ids_of(const NotifyEventSet& events) {
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < NOTIFY_EVENT_ROWS.size(); ++i) {
        if (events.test(i)) {
            ids.insert(NOTIFY_EVENT_ROWS[i].id);
        }
    }
    return ids;
}

TEST(NotifyEventsTest, ANewFileChoosesTheEventsMarkedOnByDefault) {
    std::set<std::string_view> marked;
    for (std::size_t i = 0; i < NOTIFY_EVENT_ROWS.size(); ++i) {
        const NotifyEventRow& row = NOTIFY_EVENT_ROWS[i];
        if (row.on_by_default) {
            marked.insert(row.id);
        }
        EXPECT_EQ(notify_event_from_id(row.id), static_cast<NotifyEvent>(i));
        EXPECT_EQ(notify_event_id(static_cast<NotifyEvent>(i)), row.id);
    }
    EXPECT_EQ(marked, DEFAULT_CHOICE);
    Json config = Json::object();
    config["notify_events"] = default_value(Setting::NotifyEvents);
    EXPECT_EQ(ids_of(chosen_notify_events(config)), marked);
}

TEST(NotifyEventsTest, TheChoiceIsTheListsKnownIds) {
    const struct {
        const char* file;
        std::set<std::string_view> chosen;
    } cases[] = {
        {R"({"notify_events": ["player_joined", "server_hung"]})", {"player_joined", "server_hung"}},
        {R"({"notify_events": []})", {}},
        // Ids of a newer version, and anything that is no id, are passed by.
        {R"({"notify_events": ["server_exploded", 5, null, "crash_loop", "crash_loop"]})", {"crash_loop"}},
        // No list at all: the default choice.
        {R"({})", DEFAULT_CHOICE},
        {R"({"notify_events": "player_joined"})", DEFAULT_CHOICE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids_of(chosen_notify_events(Json::parse(c.file))), c.chosen) << c.file;
    }
}

TEST(NotifyEventsTest, ProgramEventsBecomeTheirNotificationsWithShortTexts) {
    const struct {
        ProgramEventKind kind;
        const char* detail;
        std::optional<NotifyEvent> event;
        const char* text;
    } cases[] = {
        {ProgramEventKind::ServerCrashed, "", NotifyEvent::ServerCrashed, "💥 服务器异常退出"},
        {ProgramEventKind::ServerRestartedAfterCrash, "", NotifyEvent::ServerCrashed,
         "🔄 服务器异常退出后已自动重启"},
        {ProgramEventKind::CrashLoop, "", NotifyEvent::CrashLoop,
         "🛑 服务器反复异常退出，已停止自动重启，请检查服务器日志"},
        {ProgramEventKind::ServerHung, "5", NotifyEvent::ServerHung,
         "⚠️ 服务器 5 分钟无响应，正在重启"},
        {ProgramEventKind::BackupFailed, "磁盘已满", NotifyEvent::BackupFailed, "❌ 备份失败: 磁盘已满"},
        {ProgramEventKind::ServerUpdateFound, "1234567", NotifyEvent::ServerUpdateFound,
         "📦 发现服务器新版本 1234567"},
        {ProgramEventKind::ServerUpdateInstalled, "1234567", NotifyEvent::ServerUpdateInstalled,
         "✅ 服务器已更新，当前版本 1234567"},
        {ProgramEventKind::ServerUpdateFailed, "版本未变", NotifyEvent::ServerUpdateFailed,
         "❌ 服务器更新失败: 版本未变"},
        {ProgramEventKind::ProgramUpdated, "v0.4.8", NotifyEvent::ProgramUpdated,
         "⬆️ 管理程序已更新到 v0.4.8"},
        {ProgramEventKind::ServerStarted, "", NotifyEvent::ServerStarted, "▶️ 服务器已启动"},
        {ProgramEventKind::ServerStopped, "", NotifyEvent::ServerStopped, "⏹️ 服务器已停止"},
        {ProgramEventKind::PlayerJoined, "小明", NotifyEvent::PlayerJoined, "👋 玩家加入: 小明"},
        {ProgramEventKind::PlayerLeft, "小明", NotifyEvent::PlayerLeft, "🚪 玩家离开: 小明"},
        // Known to whoever asked for them, or not worth a message.
        {ProgramEventKind::ServerRestarted, "", std::nullopt, nullptr},
        {ProgramEventKind::BackupMade, "", std::nullopt, nullptr},
        {ProgramEventKind::UpdateFound, "v9", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_EQ(notify_event_of(c.kind), c.event);
        if (c.text != nullptr) {
            EXPECT_EQ(notify_event_text(c.kind, c.detail), c.text);
        }
    }
}

// A player's name is outside input: it cannot add lines or grow a message without bound.
TEST(NotifyEventsTest, ADetailFromOutsideStaysOnOneBoundedLine) {
    const std::string text =
        notify_event_text(ProgramEventKind::PlayerJoined, "evil\nname\r" + std::string(5000, 'x'));
    EXPECT_THAT(text, Not(HasSubstr("\n")));
    EXPECT_THAT(text, HasSubstr("evil name "));
    EXPECT_LT(text.size(), 300u);
}

TEST(NotifyEventsTest, TheSentTextSaysTheServerAndTheLocalTime) {
    const auto time = std::chrono::system_clock::from_time_t(0) + std::chrono::hours(24 * 365);
    EXPECT_EQ(notification_text("💥 服务器异常退出", "game-pc", time),
              "[game-pc] 💥 服务器异常退出 (" + format_local(time, "%Y-%m-%d %H:%M:%S") + ")");
    EXPECT_FALSE(notify_server_name().empty());
}

}  // namespace
}  // namespace vq
