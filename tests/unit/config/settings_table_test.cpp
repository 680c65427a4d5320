#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/config_store.h"
#include "config/settings.h"

namespace vq {
namespace {

// What the views, the save button and the file rely on of every row.
TEST(SettingsTableTest, EveryRowIsUsableByTheFileTheFieldsAndTheSave) {
    std::set<std::string_view> keys;
    std::set<std::string_view> form_keys;
    for (const SettingSpec& row : SETTINGS) {
        SCOPED_TRACE(std::string(row.key));
        EXPECT_TRUE(keys.insert(row.key).second) << "key declared twice";
        if (row.form_key.empty()) {
            continue;
        }
        EXPECT_TRUE(form_keys.insert(row.form_key).second) << "form variable declared twice";
        EXPECT_NE(row.kind, SettingKind::Structured) << "a field edits only texts, numbers and switches";
        if (row.kind == SettingKind::WholeNumber) {
            // The save names the field by its caption when it holds no number.
            EXPECT_FALSE(row.caption.empty());
            EXPECT_LE(row.lowest, row.default_number);
            EXPECT_LE(row.default_number, row.highest);
        }
    }
}

TEST(SettingsTableTest, DefaultsHaveTheKindOfTheirRow) {
    const Json defaults = default_config();
    ASSERT_EQ(defaults.size(), SETTINGS.size());
    std::size_t index = 0;
    for (const auto& [key, value] : defaults.items()) {
        const SettingSpec& row = SETTINGS[index++];
        SCOPED_TRACE(key);
        EXPECT_EQ(key, row.key);
        switch (row.kind) {
            case SettingKind::Text:
                EXPECT_TRUE(value.is_string());
                break;
            case SettingKind::WholeNumber:
                EXPECT_TRUE(value.is_number_integer());
                break;
            case SettingKind::Boolean:
                EXPECT_TRUE(value.is_boolean());
                break;
            case SettingKind::Structured:
                EXPECT_TRUE(value.is_structured());
                break;
        }
    }
}

}  // namespace
}  // namespace vq
