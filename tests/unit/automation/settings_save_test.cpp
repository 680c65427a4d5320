/*
 * Follows a save of the settings form from the typed fields to the config, the file and the steps
 * that apply it. The fixture loads the form from the config, a test edits fields, and save()
 * records which steps ran and in what order. Between them the tests hold to one rule: input is
 * checked first, then the file is written, and the steps run after that. If checking or writing
 * fails, the settings keep their old values and no step runs.
 */
#include "automation/settings_save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "automation_test_support.h"

namespace vq {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// vars holds the general fields and day_vars the weekday flags. Neither follows the config by
// itself: a test that edits the config and wants the form to show it must call init_form_variables
// again.
class SettingsSaveTest : public ::testing::Test, public test::AutomationFixture {
protected:
    FormVars vars;
    FormVars day_vars;
    std::vector<std::string> steps_run;
    std::string file_when_login_entry_set;

    // Starts from a form that matches the config, so a test sets just the fields it is about.
    SettingsSaveTest() { init_form_variables(config.snapshot(), vars, day_vars); }

    // Runs the save with steps that only note their names, so steps_run shows the order. The first
    // step also reads the file, which proves that it was already written by then.
    bool save() {
        return save_settings(config, vars, day_vars, view, log,
                             SettingsSaveSteps{[this] {
                                                   steps_run.push_back("set_auto_start");
                                                   file_when_login_entry_set =
                                                       test::read_bytes(dir / "server_config.json");
                                               },
                                               [this] { steps_run.push_back("copy_timetable_settings"); },
                                               [this] { steps_run.push_back("update_schedules"); },
                                               [this] { steps_run.push_back("sync_game_ini"); }});
    }
    // Returns a copy made inside read, so the value can be kept and compared after later changes.
    Json setting(const char* key) const {
        return config.read([&](const Json& s) { return s[key]; });
    }
};

TEST_F(SettingsSaveTest, StoresEveryFieldWritesTheFileAndAppliesInOrder) {
    vars.set_text("max_players", "16");
    // A fraction is accepted and cut off, not rounded: 7778.9 is stored as 7778.
    vars.set_text("game_port", "7778.9");
    // The form key differs from the settings key: save_path is stored as save_game_path.
    vars.set_text("save_path", "/saves");
    // Readable as a time without leading zeros, and stored as typed instead of being rewritten as
    // 07:05.
    vars.set_text("unified_start", "7:5");
    vars.set_text("custom_params", "-log");
    vars.set_boolean("auto_start", true);

    EXPECT_TRUE(save());

    EXPECT_EQ(setting("max_players"), 16);
    EXPECT_EQ(setting("game_port"), 7778);
    EXPECT_EQ(setting("save_game_path"), "/saves");
    EXPECT_EQ(setting("unified_start_time"), "7:5");
    EXPECT_EQ(setting("custom_startup_params"), "-log");
    EXPECT_EQ(setting("auto_start"), true);
    // Not touched by the test; it has to come through the save unchanged.
    EXPECT_EQ(setting("monitor_host"), "localhost");
    EXPECT_THAT(steps_run, ElementsAre("set_auto_start", "copy_timetable_settings", "update_schedules",
                                       "sync_game_ini"));
    // The login entry follows the file as written, not the fields.
    EXPECT_EQ(Json::parse(file_when_login_entry_set)["max_players"], 16);
    EXPECT_THAT(view.messages, ElementsAre("成功|设置已保存并同步！"));
}

TEST_F(SettingsSaveTest, UnreadableInputStopsBeforeAnythingChanges) {
    struct Case {
        const char* form_key;
        const char* text;
        const char* message;
    };
    // Each text is wrong in one way: an hour past 23, a wrong separator, an empty field, a stray
    // letter, or a number one step outside its range, such as 9 where 10 is the least and 101
    // where 100 is the most.
    const Case cases[] = {
        {"unified_start", "24:00", "格式错误|时间请使用 HH:MM 格式"},
        {"unified_end", "17-00", "格式错误|时间请使用 HH:MM 格式"},
        {"backup_retain", "", "格式错误|“保留数量”请填写数字"},
        {"beacon_port", "88a", "格式错误|“Beacon端口”请填写数字"},
        {"server_update_check_minutes", "9", "格式错误|“检查间隔 (分钟)”请填写 10 到 1440 之间的数字"},
        {"hang_restart_minutes", "-1", "格式错误|“无响应自动重启 (分钟)”请填写 0 到 1440 之间的数字"},
        {"max_players", "101", "格式错误|“最大玩家数”请填写 1 到 100 之间的数字"},
        {"daily_restart_time", "5 Uhr", "格式错误|时间请使用 HH:MM 格式"},
    };
    const Json before = config.snapshot();
    const std::string file_before = test::read_bytes(dir / "server_config.json");
    for (const auto& c : cases) {
        // Resets the form, so the bad field of the previous case cannot cause this one's message.
        init_form_variables(before, vars, day_vars);
        vars.set_text("game_port", "7000");  // a valid edit that must not reach the settings
        vars.set_text(c.form_key, c.text);
        view.messages.clear();

        EXPECT_FALSE(save()) << c.form_key;
        // Exactly one box, though the form also holds a changed port.
        EXPECT_THAT(view.messages, ElementsAre(c.message));
        EXPECT_EQ(config.snapshot(), before);
        EXPECT_EQ(test::read_bytes(dir / "server_config.json"), file_before);
        // steps_run is not cleared between cases, so a step run by an earlier case would show up
        // here as well.
        EXPECT_THAT(steps_run, IsEmpty());
    }
}

TEST_F(SettingsSaveTest, StoresTheCareAndNotificationFields) {
    vars.set_boolean("server_auto_update", true);
    vars.set_text("server_update_check_minutes", "45");
    // Zero is a valid entry in this field and the next, and must be stored as 0, not taken for an
    // empty field.
    vars.set_text("server_update_max_wait_minutes", "0");
    vars.set_text("hang_restart_minutes", "0");
    vars.set_boolean("daily_restart_enabled", true);
    vars.set_text("daily_restart_time", "4:30");
    vars.set_text("notify_url", "https://oapi.dingtalk.com/robot/send?access_token=abc");
    vars.set_text("notify_kind", "dingtalk");
    vars.set_text("notify_secret", "SEC123");

    EXPECT_TRUE(save());

    EXPECT_EQ(setting("server_auto_update"), true);
    EXPECT_EQ(setting("server_update_check_minutes"), 45);
    EXPECT_EQ(setting("server_update_max_wait_minutes"), 0);
    EXPECT_EQ(setting("hang_restart_minutes"), 0);
    EXPECT_EQ(setting("daily_restart_enabled"), true);
    EXPECT_EQ(setting("daily_restart_time"), "4:30");
    // The config in memory keeps the plain text, so the values can be used; only the file hides
    // them.
    EXPECT_EQ(setting("notify_url"), "https://oapi.dingtalk.com/robot/send?access_token=abc");
    EXPECT_EQ(setting("notify_kind"), "dingtalk");
    EXPECT_EQ(setting("notify_secret"), "SEC123");
    // The secrets are in the file, but not in the clear.
    const std::string file = test::read_bytes(dir / "server_config.json");
    EXPECT_EQ(file.find("access_token=abc"), std::string::npos);
    EXPECT_EQ(file.find("SEC123"), std::string::npos);
}

// The form holds one flag per event; the save writes the chosen ones in the events' order, after
// them the ids a newer version wrote, and drops anything else.
TEST_F(SettingsSaveTest, WritesTheChosenNotifyEventsInTheirOrder) {
    edit([](Json& s) {
        // A deliberately mixed list: known ids out of order, an unknown id, and a number that is
        // no id at all.
        s["notify_events"] =
            Json::array({"player_left", "from_a_newer_version", "server_crashed", 7, "crash_loop"});
    });
    init_form_variables(config.snapshot(), vars, day_vars);
    // The known ids set their flags when the form is loaded; an event absent from the list is off.
    EXPECT_TRUE(vars.boolean("notify_event_player_left"));
    EXPECT_FALSE(vars.boolean("notify_event_backup_failed"));
    // Taken off here, so it must vanish although the old list has it; the two below are added.
    vars.set_boolean("notify_event_crash_loop", false);
    vars.set_boolean("notify_event_server_hung", true);
    vars.set_boolean("notify_event_server_started", true);

    EXPECT_TRUE(save());

    // The old order is gone: player_left stood first and now follows the other known events. The
    // unknown id survives at the end and the 7 is dropped.
    EXPECT_EQ(setting("notify_events"),
              Json::parse(R"(["server_crashed", "server_hung", "server_started", "player_left",
                              "from_a_newer_version"])"));
    EXPECT_EQ(Json::parse(test::read_bytes(dir / "server_config.json"))["notify_events"],
              setting("notify_events"));
}

TEST_F(SettingsSaveTest, NotifyEventsOfAFileWithoutTheListAreTheDefaultChoice) {
    edit([](Json& s) { s["notify_events"] = "server_crashed"; });  // no list: read as the default
    init_form_variables(config.snapshot(), vars, day_vars);

    EXPECT_TRUE(save());

    Json expected = Json::array();
    // Built from the table itself, so the test still holds when a row or a default changes.
    for (const NotifyEventRow& row : NOTIFY_EVENT_ROWS) {
        if (row.on_by_default) {
            expected.push_back(std::string(row.id));
        }
    }
    EXPECT_EQ(setting("notify_events"), expected);
}

TEST_F(SettingsSaveTest, UnifiedModeGivesEveryDayTheUnifiedTimes) {
    vars.set_text("unified_start", "18:00");
    vars.set_text("unified_end", "03:30");
    // The day flags come from the form, so the edit of Monday's record below changes the settings
    // but not the flag that will be saved.
    day_vars.set_boolean("tuesday", false);
    edit([](Json& s) {
        s["custom_schedule_days"]["monday"] = {{"enabled", true}, {"start", "08:00"}, {"extra", 1}};
    });

    save();

    const Json days = setting("custom_schedule_days");
    // The record is rebuilt, not merged: its own 08:00 gives way to 18:00 and the extra key is
    // gone.
    EXPECT_EQ(days["monday"], Json::parse(R"({"enabled": true, "start": "18:00", "end": "03:30"})"));
    EXPECT_EQ(days["tuesday"], Json::parse(R"({"enabled": false, "start": "18:00", "end": "03:30"})"));
}

TEST_F(SettingsSaveTest, PerDayModeKeepsTheTimesAndSetsOnlyEnabled) {
    // Unified mode off: the unified times must not reach the day records.
    vars.set_boolean("use_unified_schedule", false);
    day_vars.set_boolean("monday", false);
    edit([](Json& s) {
        s["custom_schedule_days"]["monday"] = {{"enabled", true}, {"start", "08:00"}, {"end", "09:00"}};
        s["custom_schedule_days"].erase("sunday");
    });

    save();

    const Json days = setting("custom_schedule_days");
    EXPECT_EQ(days["monday"], Json::parse(R"({"enabled": false, "start": "08:00", "end": "09:00"})"));
    // A weekday without a record gets one holding just its flag; no times are made up for it.
    EXPECT_EQ(days["sunday"], Json::parse(R"({"enabled": true})"));
}

TEST_F(SettingsSaveTest, AFileThatCannotBeWrittenSaysSoKeepsTheOldValueAndAppliesNothing) {
    const std::string file_before = test::read_bytes(dir / "server_config.json");
    const Json max_players_before = setting("max_players");
    const Json days_before = setting("custom_schedule_days");
    vars.set_text("max_players", "17");
    // Flipped from its present value, so the day records would differ if any part of the form had
    // been kept.
    day_vars.set_boolean("monday", !days_before["monday"]["enabled"].get<bool>());
    // The folder cannot be written: the file cannot be replaced.
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // As root the save runs in a child process without the rights (see run_without_file_rights),
    // so what it did is told through standard output.
    ::testing::internal::CaptureStdout();
    // Inside the block the results are printed instead of checked, because changes made in a child
    // process are not visible to the test's own objects.
    test::run_without_file_rights([&] {
        const bool saved = save();
        std::cout << "saved=" << saved << "\n";
        for (const auto& box : view.messages) {
            std::cout << "box=" << box << "\n";
        }
        for (const auto& line : messages()) {
            std::cout << "log=" << line << "\n";
        }
        for (const auto& step : steps_run) {
            std::cout << "step=" << step << "\n";
        }
        std::cout << "max_players=" << setting("max_players").dump() << "\n";
        std::cout << "days_kept=" << (setting("custom_schedule_days") == days_before) << "\n";
        // Flushed here so the lines are out before a child process ends and its buffer with it.
        std::cout.flush();
    });
    const std::string told = ::testing::internal::GetCapturedStdout();
    // The rights are given back before the checks, so a failed check leaves no locked folder, and
    // the second save below needs them.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);

    EXPECT_THAT(told, HasSubstr("saved=0\n"));
    EXPECT_THAT(told, HasSubstr("\nbox=保存失败|设置未能写入 server_config.json："));
    // Searches again from just behind the first match; finding nothing means there was no second
    // box.
    EXPECT_EQ(told.find("box=", told.find("box=") + 1), std::string::npos) << told;  // one box
    EXPECT_THAT(told, HasSubstr("\nlog=❌ 保存设置失败: "));
    EXPECT_THAT(told, Not(HasSubstr("step=")));
    EXPECT_THAT(told, HasSubstr("\nmax_players=" + max_players_before.dump() + "\n"));
    EXPECT_THAT(told, HasSubstr("\ndays_kept=1\n"));
    EXPECT_EQ(test::read_bytes(dir / "server_config.json"), file_before);

    // Writable again: the same fields are saved.
    EXPECT_TRUE(save());
    // The failed save left the form as it was, so 17 is stored without being typed again.
    EXPECT_EQ(setting("max_players"), 17);
}

}  // namespace
}  // namespace vq
