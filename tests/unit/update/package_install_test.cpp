/*
 * Runs packages through unpacking, installing and the clean-up at the next start, and checks the
 * files each step leaves. Unpacking returns the folder to install from, which the install then
 * brings into the program folder. New files wait there as ".new-update", old ones move aside as
 * ".old-update", and a journal marks the point from which an interrupted install is finished
 * instead of dropped. The interrupted cases build those states by hand and call the clean-up
 * directly.
 */
#include "update/package_install.h"

#include <gtest/gtest.h>

#include "package_install_fixture.h"

namespace vq {
namespace {

TEST_F(PackageInstallTest, ASingleTopFolderIsInstalledByItsContents) {
    const auto source =
        unpack_update_package(package_of({{"Velquarry/", "", ArchiveEntry::Type::Folder},
                                          {"Velquarry/app.bin", "new"},
                                          {"Velquarry/resources/icon.png", "icon"},
                                          {"Velquarry/empty/", "", ArchiveEntry::Type::Folder}}),
                              unpack);
    // The lone top folder is stepped into, so its name does not become part of an installed path.
    EXPECT_EQ(source, unpack / "Velquarry");
    const auto counts = install_update_files(source, program, log);
    // Four entries give a count of two: folders are created but not counted as copied.
    EXPECT_EQ(counts.copied, 2);
    EXPECT_EQ(counts.skipped, 0);
    EXPECT_EQ(test::read_bytes(program / "app.bin"), "new");
    EXPECT_EQ(test::read_bytes(program / "resources" / "icon.png"), "icon");
    EXPECT_TRUE(fs::is_directory(program / "empty"));
    EXPECT_FALSE(fs::exists(program / "Velquarry"));
}

TEST_F(PackageInstallTest, TopLevelItemsKeepTheirPaths) {
    for (const auto& entries : std::vector<std::vector<ArchiveEntry>>{
             {{"only.txt", "one"}}, {{"dir/inner.txt", "inner"}, {"only.txt", "one"}}}) {
        const auto source = unpack_update_package(package_of(entries), unpack);
        // Neither package has a lone top folder: the first holds just a file, the second a folder
        // beside a file. Both therefore install from the unpack folder itself, and the second
        // round installs over the only.txt of the first.
        EXPECT_EQ(source, unpack);
        install_update_files(source, program, log);
        EXPECT_EQ(test::read_bytes(program / "only.txt"), "one");
    }
    EXPECT_EQ(test::read_bytes(program / "dir" / "inner.txt"), "inner");
}

TEST_F(PackageInstallTest, UnsafeEntryPathsLandInsideTheUnpackFolderWithThosePartsDropped) {
    unpack_update_package(
        package_of(
            {{"../escape.txt", "a"}, {"/abs/file.txt", "b"}, {"x/../../y.txt", "c"}, {"./dot/./z.txt", "d"}}),
        unpack);
    EXPECT_EQ(test::read_bytes(unpack / "escape.txt"), "a");
    EXPECT_EQ(test::read_bytes(unpack / "abs" / "file.txt"), "b");
    // A ".." is dropped, not resolved against the part before it: "x/../../y.txt" keeps "x" and
    // "y.txt" and becomes x/y.txt, where resolving it would lead out of the unpack folder.
    EXPECT_EQ(test::read_bytes(unpack / "x" / "y.txt"), "c");
    EXPECT_EQ(test::read_bytes(unpack / "dot" / "z.txt"), "d");
    EXPECT_FALSE(fs::exists(dir / "temp_update" / "escape.txt"));
    EXPECT_FALSE(fs::exists("/abs/file.txt"));
}

TEST_F(PackageInstallTest, ADamagedPackageIsAnError) {
    test::write_bytes(dir / "package.zip", "this is not a zip archive");
    EXPECT_ANY_THROW(unpack_update_package(dir / "package.zip", unpack));
}

// Not counted as skipped (which the next start would retry): a folder in the way stays.
TEST_F(PackageInstallTest, AFileWhoseNameAFolderHoldsIsListedAndNotRetried) {
    fs::create_directories(program / "settings.ini");  // a folder where the package has a file
    const auto source =
        unpack_update_package(package_of({{"app.bin", "new"}, {"settings.ini", "x"}}), unpack);
    const auto counts = install_update_files(source, program, log);
    // The conflict does not end the install: app.bin is still put in place, and the blocked file
    // is listed in conflicting_files, apart from the other two counts.
    EXPECT_EQ(counts.copied, 1);
    EXPECT_EQ(counts.skipped, 0);
    EXPECT_EQ(counts.conflicting_files, std::vector<std::string>{"settings.ini"});
    EXPECT_EQ(messages(),
              std::vector<std::string>{"⚠️ 无法安装 settings.ini: 同名文件夹已存在"});
    EXPECT_TRUE(fs::is_directory(program / "settings.ini"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PackageInstallTest, AFailedInstallPutsEveryReplacedFileBack) {
    test::write_bytes(program / "a.bin", "old a");
    test::write_bytes(program / "b.bin", "old b");
    // This plain file is what makes the install fail, since sub/inner.bin needs a folder of that
    // name.
    test::write_bytes(program / "sub", "a file where the package has a folder");
    const auto source = unpack_update_package(package_of({{"a.bin", "new a"},
                                                          {"b.bin", "new b"},
                                                          {"c.bin", "new c"},
                                                          {"fresh/", "", ArchiveEntry::Type::Folder},
                                                          {"sub/inner.bin", "inner"}}),
                                              unpack);
    EXPECT_THROW(install_update_files(source, program, log), std::runtime_error);
    EXPECT_EQ(test::read_bytes(program / "a.bin"), "old a");
    EXPECT_EQ(test::read_bytes(program / "b.bin"), "old b");
    // c.bin and fresh had no earlier version, so putting things back means removing them.
    EXPECT_FALSE(fs::exists(program / "c.bin"));
    EXPECT_FALSE(fs::exists(program / "fresh"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PackageInstallTest, AFileThatCannotBeWrittenEndsTheInstallAndPutsFilesBack) {
    test::write_bytes(program / "a.bin", "old a");
    const auto source = unpack_update_package(package_of({{"a.bin", "new a"}, {"z.bin", "new z"}}), unpack);
    // The second file cannot be written (as on a full disk): its staged name is taken by a folder.
    fs::create_directories(program / "z.bin.new-update" / "occupied");
    EXPECT_THROW(install_update_files(source, program, log), std::runtime_error);
    EXPECT_EQ(test::read_bytes(program / "a.bin"), "old a");
    EXPECT_FALSE(fs::exists(program / "z.bin"));
}

TEST_F(PackageInstallTest, AnInstallCutOffAfterItsJournalIsFinishedAtTheNextStart) {
    // As a kill leaves it midway through the swaps: a.bin already new (its old file aside), b.bin
    // moved aside but the new one not yet in place, sub/c.bin and d.bin (new) still staged.
    test::write_bytes(program / "a.bin", "new a");
    test::write_bytes(program / "a.bin.old-update", "old a");
    test::write_bytes(program / "b.bin.old-update", "old b");
    test::write_bytes(program / "b.bin.new-update", "new b");
    fs::create_directories(program / "sub");
    test::write_bytes(program / "sub" / "c.bin", "old c");
    test::write_bytes(program / "sub" / "c.bin.new-update", "new c");
    test::write_bytes(program / "d.bin.new-update", "new d");
    // One relative path per line, with "/" between folders. The journal is what lets the clean-up
    // go forward: b.bin has no file under its own name at this point, so merely dropping the
    // staged copies would leave the program without it.
    test::write_bytes(program / INSTALL_JOURNAL_NAME, "a.bin\nb.bin\nsub/c.bin\nd.bin\n");

    remove_update_leftovers(program, log);

    const std::pair<const char*, const char*> expected[] = {
        {"a.bin", "new a"}, {"b.bin", "new b"}, {"sub/c.bin", "new c"}, {"d.bin", "new d"}};
    for (const auto& [name, content] : expected) {
        EXPECT_EQ(test::read_bytes(program / name), content) << name;
    }
    EXPECT_FALSE(fs::exists(program / INSTALL_JOURNAL_NAME));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PackageInstallTest, AnInstallCutOffBeforeItsJournalLeavesTheOldVersion) {
    test::write_bytes(program / "a.bin", "old a");
    test::write_bytes(program / "a.bin.new-update", "new a");
    // With no journal nothing says that staging was completed, and here b.bin's staged copy is cut
    // short. The staged files are dropped, the complete one for a.bin among them, so old and new
    // files are not mixed.
    test::write_bytes(program / "b.bin.new-update", "new b, half writ");

    remove_update_leftovers(program, log);

    EXPECT_EQ(test::read_bytes(program / "a.bin"), "old a");
    EXPECT_FALSE(fs::exists(program / "b.bin"));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PackageInstallTest, ACompletedInstallLeavesNoJournal) {
    test::write_bytes(program / "a.bin", "old a");
    install_update_files(unpack_update_package(package_of({{"a.bin", "new a"}}), unpack), program, log);
    EXPECT_FALSE(fs::exists(program / INSTALL_JOURNAL_NAME));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(PackageInstallTest, LeftoversOfEarlierUpdatesGoAtTheNextStart) {
    // The names mix forms that must go with near misses that must stay. A number after
    // ".old-update" still marks a leftover while ".old-updated" does not, and of the two ".tmp-81"
    // files only the journal's goes. The files are checked by name because leftovers() would also
    // report two that stay.
    for (const char* name : {"app.old-update", "resources/web.so.old-update-2", "x.new-update", "keep.txt",
                             "resources/deep/far.old-update", "name.old-updated",
                             "update-install.journal.tmp-81", "server_config.json.tmp-81"}) {
        fs::create_directories((program / name).parent_path());
        test::write_bytes(program / name, "x");
    }
    remove_update_leftovers(program, log);
    EXPECT_FALSE(fs::exists(program / "app.old-update"));
    EXPECT_FALSE(fs::exists(program / "resources/web.so.old-update-2"));
    EXPECT_FALSE(fs::exists(program / "x.new-update"));
    EXPECT_TRUE(fs::exists(program / "keep.txt"));
    EXPECT_TRUE(fs::exists(program / "name.old-updated"));
    EXPECT_FALSE(fs::exists(program / "update-install.journal.tmp-81"));  // a journal cut off while written
    EXPECT_TRUE(fs::exists(program / "server_config.json.tmp-81"));
    EXPECT_TRUE(fs::exists(program / "resources/deep/far.old-update"));  // deeper than a release goes
}

}  // namespace
}  // namespace vq
