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

// A release's archive is taken whole or not at all: a name Windows would change or refuse, two
// entries naming one place, or contents beyond the bounds refuse it before anything lands wrongly.
TEST(ArchiveExtractorLimits, ARefusedReleaseArchiveSaysWhy) {
    ExtractLimits strict;
    strict.max_entries = 5;
    strict.max_total_bytes = 100'000;
    strict.max_ratio = 50;
    strict.portable_names = true;
    const struct {
        const char* name;
        std::vector<ArchiveEntry> entries;
        std::string reason;  // empty: extracted
    } cases[] = {
        {"plain names",
         {{"App/app.exe", "x"},
          {"App/console.dll", "x"},
          {"App/COM10", "x"},
          {"App/", "", ArchiveEntry::Type::Folder}},
         ""},
        {"a device name", {{"CON", "x"}}, "名称是 Windows 保留的设备名: CON"},
        {"a device name with an extension",
         {{"lib/aux.dll", "x"}},
         "名称是 Windows 保留的设备名: lib/aux.dll"},
        {"a numbered device in a folder name",
         {{"com1/a.txt", "x"}},
         "名称是 Windows 保留的设备名: com1/a.txt"},
        {"a trailing dot", {{"app.", "x"}}, "名称以点或空格结尾: app."},
        {"a trailing space", {{"dir /a", "x"}}, "名称以点或空格结尾: dir /a"},
        {"a refused character", {{"a?.txt", "x"}}, "名称含有 Windows 不允许的字符: a?.txt"},
        {"the same file twice", {{"a.bin", "1"}, {"a.bin", "2"}}, "压缩包中有重复的名称: a.bin"},
        {"names differing in case",
         {{"App.exe", "1"}, {"app.exe", "2"}},
         "压缩包中有仅大小写不同的名称: App.exe / app.exe"},
        {"folders differing in case",
         {{"Res/a", "1"}, {"res/b", "2"}},
         "压缩包中有仅大小写不同的名称: Res / res"},
        {"a file and a folder of one name", {{"x", "1"}, {"x/y", "2"}}, "压缩包中有重复的名称: x"},
        {"too many entries",
         {{"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}, {"6", ""}},
         "压缩包的条目过多（超过 5 个）"},
        {"too much when unpacked", {{"zeros", std::string(200'000, '\0')}}, "压缩包解压后过大"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        test::write_archive(dir / "a.zip", ArchiveFormat::Zip, c.entries);
        const std::string bytes = test::read_bytes(dir / "a.zip");
        if (c.reason.empty()) {
            EXPECT_EQ(
                extract_archive_bytes(bytes, dir / "out", UnsafeEntryPaths::DropParts, strict).files_written,
                3u);
            continue;
        }
        try {
            extract_archive_bytes(bytes, dir / "out", UnsafeEntryPaths::DropParts, strict);
            ADD_FAILURE() << "extracted";
        } catch (const ArchiveError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with(c.reason)) << e.what();
        }
    }
}

// The ratio bound alone: a small archive that unpacks to far more than it weighs.
TEST(ArchiveExtractorLimits, AnArchiveThatUnpacksFarBeyondItsSizeIsRefused) {
    test::TempDir dir;
    test::write_archive(dir / "a.zip", ArchiveFormat::Zip, {{"zeros", std::string(1'000'000, '\0')}});
    const std::string bytes = test::read_bytes(dir / "a.zip");
    ExtractLimits ratio_only;
    ratio_only.max_ratio = 50;
    EXPECT_THROW(extract_archive_bytes(bytes, dir / "out", UnsafeEntryPaths::Skip, ratio_only), ArchiveError);
    ratio_only.max_ratio = 5000;
    EXPECT_EQ(extract_archive_bytes(bytes, dir / "out2", UnsafeEntryPaths::Skip, ratio_only).files_written,
              1u);
}

}  // namespace
}  // namespace vq::net
