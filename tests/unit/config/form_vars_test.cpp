#include "config/form_vars.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "config/config_store.h"

namespace vq {
namespace {

TEST(FormVarsTest, WholeNumberReadsOfFieldTexts) {
    struct Case {
        const char* text;
        std::optional<long long> expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"12.7", 12},
        {"-3.9", -3},
        {" 7777 ", 7777},
        {"+5", 5},
        {"1e3", 1000},
        {"abc", {}},
        {"", {}},
        {"  ", {}},
        {"12abc", {}},
        {"nan", {}},
        {"inf", {}},
        {"99999999999999999999999", {}},
        // Unicode spaces around the number, as an input method gives them (U+3000, U+00A0).
        {"\u30009000\u3000", 9000},
        {"\u00A030\u2003", 30},
        {"\u3000", {}},
        {"9\u30000", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_whole_number(c.text), c.expected);
    }
}

TEST(FormVarsTest, VariablesHoldWhatTheFieldShows) {
    FormVars vars;
    vars.define("max_players", FormVars::Kind::WholeNumber, 4);
    vars.define("install_path", FormVars::Kind::Text, "D:\\服务器");
    vars.define("auto_restart", FormVars::Kind::Boolean, true);

    vars.set_text("max_players", "12.7");
    EXPECT_EQ(vars.whole_number("max_players"), 12);
    vars.set_text("max_players", "abc");
    EXPECT_EQ(vars.whole_number("max_players"), std::nullopt);
    EXPECT_EQ(vars.text("max_players"), "abc");

    EXPECT_EQ(vars.text("install_path"), "D:\\服务器");
    vars.set_boolean("auto_restart", false);
    EXPECT_FALSE(vars.boolean("auto_restart"));
    EXPECT_THROW(vars.text("no_such_field"), std::out_of_range);
}

// A setting's field read through its row: the field's value when it is a valid one, else the
// table's default.
TEST(FormVarsTest, TypedReadsOfSettingFields) {
    FormVars vars;
    FormVars day_vars;
    init_form_variables(default_config(), vars, day_vars);
    struct Case {
        const char* port_text;
        std::optional<long long> found;
        long long read;
    };
    const Case cases[] = {
        {"9000", 9000, 9000}, {" 9000.5 ", 9000, 9000}, {"65535", 65535, 65535}, {"1", 1, 1},
        {"0", {}, 7777},      {"65536", {}, 7777},      {"abc", {}, 7777},       {"", {}, 7777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port_text);
        vars.set_text(form_key(Setting::GamePort), c.port_text);
        EXPECT_EQ(vars.find<Setting::GamePort>(), c.found);
        EXPECT_EQ(vars.get<Setting::GamePort>(), c.read);
        // The field as typed is still there for the save's own check.
        EXPECT_EQ(vars.text(Setting::GamePort), c.port_text);
    }

    vars.set_boolean(form_key(Setting::AutoRestart), false);
    EXPECT_FALSE(vars.get<Setting::AutoRestart>());
    vars.set_text(Setting::Branch, "experimental");
    EXPECT_EQ(vars.get<Setting::Branch>(), "experimental");
    vars.set_text(Setting::Branch, "");
    EXPECT_EQ(vars.get<Setting::Branch>(), "");

    // A form without the field (nothing built it) reads the defaults instead of throwing.
    const FormVars empty;
    EXPECT_EQ(empty.find<Setting::GamePort>(), std::nullopt);
    EXPECT_EQ(empty.get<Setting::GamePort>(), 7777);
    EXPECT_TRUE(empty.get<Setting::AutoRestart>());
    EXPECT_EQ(empty.get<Setting::Branch>(), "public");
}

// Run under the sanitizer build: readers on other threads while the interface thread edits.
TEST(FormVarsTest, ReadsFromOtherThreadsWhileTheFieldIsEdited) {
    FormVars vars;
    vars.define("game_port", FormVars::Kind::WholeNumber, 7777);
    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                const auto port = vars.whole_number("game_port");
                if (!port || (*port != 7777 && *port != 15000)) {
                    ++bad_reads;
                }
                const long long typed = vars.get<Setting::GamePort>();
                if (typed != 7777 && typed != 15000) {
                    ++bad_reads;
                }
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        vars.set_text("game_port", i % 2 ? "7777" : "15000.0");
    }
    done = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(bad_reads, 0);
}

}  // namespace
}  // namespace vq
