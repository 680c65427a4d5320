/*
 * Checks the backup locations stored in the settings: their text form, and adding, editing,
 * deleting and saving entries. The fixture puts a JSON list into the settings, calls
 * BackupLocations, then compares the stored list and what the view recorded. Adding and editing
 * hand out a form with an optional index; save_backup_location() takes both back and uses the
 * index to choose between replacing and appending.
 */
#include "automation/backup_locations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "automation_test_support.h"

namespace vq {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BackupLocationsTest : public ::testing::Test, public test::AutomationFixture {
protected:
    // The base classes are built before this member, so the settings are already loaded here.
    BackupLocations locations{config, view};

    void set_list(Json list) {
        edit([&](Json& s) { s["backup_locations"] = std::move(list); });
    }
    // Returns a copy, so a result does not follow later edits; call it again after each change.
    Json list() const {
        return config.read([](const Json& s) { return s["backup_locations"]; });
    }
};

TEST(BackupLocationsTextTest, OneLinePerLocation) {
    const Json list = Json::parse(R"([
        {"type": "local", "path": "D:/backups", "enabled": true},
        {"type": "sftp", "address": "host:/srv", "enabled": false},
        {"type": "ftp", "enabled": true},
        {"type": "network", "path": "", "address": "ignored"}
    ])");
    // Only SFTP shows its address here. The last entry has no enabled key and so counts as off,
    // and its address is ignored in favour of its empty path.
    EXPECT_EQ(backup_locations_text(list), "✓ LOCAL: D:/backups\n✗ SFTP: host:/srv\n✓ FTP: \n✗ NETWORK: ");
    EXPECT_EQ(backup_locations_text(Json::array()), "");
}

TEST_F(BackupLocationsTest, EditAndDeleteActOnTheFirstEntry) {
    set_list(Json::parse(R"([
        {"type": "network", "path": "//nas/share", "enabled": false},
        {"type": "local", "path": "/b", "enabled": true},
        {"type": "local", "path": "/c", "enabled": true}
    ])"));
    const auto request = locations.edit_selected_backup_location();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->index, 0u);
    EXPECT_EQ(request->form.type, "network");
    EXPECT_EQ(request->form.path, "//nas/share");
    EXPECT_FALSE(request->form.enabled);

    locations.delete_selected_backup_location();
    EXPECT_EQ(list().size(), 2u);
    EXPECT_EQ(list()[0]["path"], "/b");
    // Exactly one text: asking for the edit form refreshes nothing, the delete does so once.
    EXPECT_THAT(view.backup_locations_texts, ElementsAre("✓ LOCAL: /b\n✓ LOCAL: /c"));
}

TEST_F(BackupLocationsTest, EmptyListWarnsOnEditAndIgnoresDelete) {
    set_list(Json::array());
    EXPECT_FALSE(locations.edit_selected_backup_location());
    EXPECT_THAT(view.messages, ElementsAre("提示|请先选择一个位置"));
    locations.delete_selected_backup_location();
    EXPECT_THAT(view.backup_locations_texts, IsEmpty());
}

TEST_F(BackupLocationsTest, DialogSaveReplacesOrAppends) {
    set_list(Json::parse(R"([{"type": "local", "path": "/a", "enabled": true}])"));

    // Switching to a type without a folder drops the path.
    locations.save_backup_location({"ftp", "/typed", true}, 0);
    // The path key is gone altogether, not left behind as an empty string.
    EXPECT_EQ(list()[0], Json::parse(R"({"type": "ftp", "enabled": true})"));
    EXPECT_EQ(view.backup_locations_texts.back(), "✓ FTP: ");

    const auto fresh = locations.add_backup_location();
    EXPECT_EQ(fresh.form.type, "local");
    EXPECT_TRUE(fresh.form.enabled);
    // No index marks a new entry, which makes the save below append it.
    EXPECT_FALSE(fresh.index);
    locations.save_backup_location({"local", "/new", false}, fresh.index);
    // An index that no longer exists (the entry was deleted meanwhile) appends.
    locations.save_backup_location({"network", "//nas", true}, 7);
    // One entry was replaced and two were appended; index 7 was past the end of a list of two.
    EXPECT_EQ(list().size(), 3u);
    EXPECT_EQ(list()[1], Json::parse(R"({"type": "local", "enabled": false, "path": "/new"})"));
    EXPECT_EQ(list()[2]["path"], "//nas");
}

}  // namespace
}  // namespace vq
