// Archive extraction into a folder with real tar.gz and zip files, including entries that try to
// leave the folder.

#include "net/archive_extractor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/test_support.h"

namespace vq::net {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;
using ::testing::UnorderedElementsAre;

TEST(EntryPathTest, OnlyPathsThatStayInsideAreContained) {
    const struct {
        const char* path;
        bool contained;
    } cases[] = {
        {"steamcmd.sh", true}, {"linux32/steamcmd", true},
        {"./a/b", true},       {"a/./b/", true},
        {"a\\b", true},        {"..", false},
        {"../x", false},       {"a/../../x", false},
        {"a/..", false},       {"a\\..\\..\\x", false},
        {"/abs", false},       {"\\abs", false},
        {"C:x", false},        {"C:\\x", false},
        {"a/b:stream", false}, {"", false},
        {".", false},          {"./", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_contained_entry_path(c.path), c.contained) << c.path;
    }
}

class ArchiveExtractorTest : public ::testing::TestWithParam<ArchiveFormat> {
protected:
    test::TempDir dir;
    fs::path target = dir / "steamcmd";
    fs::path archive = dir / "steamcmd.archive";
};

TEST_P(ArchiveExtractorTest, WritesEveryEntryInsideTheFolderAndNothingOutside) {
    const std::string outside_abs = (dir / "abs.txt").string();
    test::write_archive(archive, GetParam(),
                        {
                            {"steamcmd.sh", "#!/bin/sh\n", ArchiveEntry::Type::File, 0755},
                            {"linux32/", "", ArchiveEntry::Type::Folder, 0755},
                            {"linux32/steamcmd", "binary", ArchiveEntry::Type::File, 0755},
                            {"../outside.txt", "evil"},
                            {outside_abs, "evil"},
                            {"C:evil.txt", "evil"},
                            {"link", dir.path().string(), ArchiveEntry::Type::Symlink},
                            {"link/through.txt", "evil"},
                        });

    const auto result = extract_archive(archive, target);

    EXPECT_EQ(test::read_bytes(target / "steamcmd.sh"), "#!/bin/sh\n");
    EXPECT_EQ(test::read_bytes(target / "linux32" / "steamcmd"), "binary");
    EXPECT_NE(fs::status(target / "steamcmd.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The link itself is never made, so "link/through.txt" lands in a plain folder inside.
    EXPECT_FALSE(fs::is_symlink(target / "link"));
    // Only the target folder and the archive lie beside each other afterwards.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        beside.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(beside, UnorderedElementsAre("steamcmd", "steamcmd.archive"));
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchiveExtractorTest,
                         ::testing::Values(ArchiveFormat::TarGz, ArchiveFormat::Zip),
                         [](const auto& info) { return info.param == ArchiveFormat::Zip ? "Zip" : "TarGz"; });

TEST(ArchiveExtractorLinks, NeitherAHardLinkNorALinkAlreadyInTheFolderLeadsOutside) {
    test::TempDir dir;
    const fs::path target = dir / "steamcmd";
    fs::create_directories(target);
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", target / "escape");
    test::write_bytes(dir / "secret.txt", "secret");
    test::write_archive(dir / "a.tar.gz", ArchiveFormat::TarGz,
                        {
                            {"escape/planted.txt", "evil"},
                            {"hard", "../secret.txt", ArchiveEntry::Type::Hardlink},
                            {"ok.txt", "fine"},
                        });

    const auto result = extract_archive(dir / "a.tar.gz", target);

    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_FALSE(fs::exists(target / "hard"));
    EXPECT_EQ(test::read_bytes(dir / "secret.txt"), "secret");
    EXPECT_EQ(test::read_bytes(target / "ok.txt"), "fine");
    EXPECT_THAT(result.skipped, UnorderedElementsAre("escape/planted.txt", "hard"));
}

TEST(ArchiveExtractorErrors, AFileThatIsNoArchiveFails) {
    test::TempDir dir;
    test::write_bytes(dir / "steamcmd.zip", "<html>not found</html>");
    EXPECT_THROW(extract_archive(dir / "steamcmd.zip", dir / "out"), ArchiveError);
    EXPECT_THROW(extract_archive(dir / "missing.zip", dir / "out"), ArchiveError);
}

}  // namespace
}  // namespace vq::net
