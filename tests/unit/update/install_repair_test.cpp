// The install's order and its failures that only the operating system can cause (a rename that
// fails, also when putting the old file back), and the repair at the next start. The failures
// come through the install's file-replacing seam; the files are real.

#include <gtest/gtest.h>

#include "package_install_fixture.h"
#include "platform/file_replace.h"
#include "update/package_install.h"

namespace vq {
namespace {

using platform::FileReplaceError;

std::optional<fs::path> real_replace(const fs::path& staged, const fs::path& destination) {
    return platform::replace_file_in_use(staged, destination, ASIDE_SUFFIX);
}

class InstallRepairTest : public PackageInstallTest {
protected:
    fs::path journal() const { return program / INSTALL_JOURNAL_NAME; }
    // As Windows does it: the old file aside, then the new one in; `fail_name`'s new file cannot
    // go in, and when `stranded` its old one cannot come back either.
    FileReplacer failing_for(const std::string& fail_name, bool stranded) {
        return [=](const fs::path& staged, const fs::path& destination) -> std::optional<fs::path> {
            if (destination.filename() != fail_name) {
                return real_replace(staged, destination);
            }
            const auto error = std::make_error_code(std::errc::permission_denied);
            if (!stranded) {
                throw FileReplaceError("in use", staged, destination, error);
            }
            const fs::path aside = fs::path(destination.string() + std::string(ASIDE_SUFFIX));
            fs::rename(destination, aside);
            throw FileReplaceError("in use", staged, destination, error, aside);
        };
    }
};

TEST_F(InstallRepairTest, LibrariesGoFirstAndTheProgramLast) {
    for (const char* name : {"Velquarry", "a.so", "z.so"}) {
        test::write_bytes(program / name, std::string("old ") + name);
    }
    const auto source = unpack_update_package(
        package_of(
            {{"Velquarry", "new program"}, {"a.so", "new a"}, {"plugins/p.so", "new p"}, {"z.so", "new z"}}),
        unpack);
    std::vector<std::string> order;
    std::string journal_text;
    const InstallOptions options{
        program / "Velquarry", [&](const fs::path& staged, const fs::path& destination) {
            if (order.empty()) {
                journal_text = test::read_bytes(journal());
            }
            order.push_back(destination.lexically_relative(program).generic_string());
            return real_replace(staged, destination);
        }};
    install_update_files(source, program, log, options);
    EXPECT_EQ(order, (std::vector<std::string>{"a.so", "z.so", "plugins/p.so", "Velquarry"}));
    // The journal names the files as the system writes paths.
    const std::string nested = fs::path("plugins/p.so").make_preferred().string();
    EXPECT_EQ(journal_text, "a.so\nz.so\n" + nested + "\nVelquarry\n");
    EXPECT_EQ(test::read_bytes(program / "Velquarry"), "new program");
}

TEST_F(InstallRepairTest, AFileNeitherReplacedNorPutBackKeepsBothCopiesAndTheNextStartFinishes) {
    test::write_bytes(program / "a.bin", "old a");
    test::write_bytes(program / "b.bin", "old b");
    test::write_bytes(program / "c.bin", "old c");
    const auto source = unpack_update_package(
        package_of({{"a.bin", "new a"}, {"b.bin", "new b"}, {"c.bin", "new c"}}), unpack);
    try {
        install_update_files(source, program, log, {{}, failing_for("b.bin", true)});
        FAIL() << "reported as a success";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("b.bin"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(program / "b.bin"));
    EXPECT_EQ(test::read_bytes(program / "b.bin.old-update"), "old b");
    EXPECT_EQ(test::read_bytes(program / "b.bin.new-update"), "new b");
    EXPECT_EQ(test::read_bytes(program / "c.bin"), "new c");  // the install went on
    EXPECT_EQ(test::read_bytes(journal()), "b.bin\n");

    const auto repair = remove_update_leftovers(program, log);
    EXPECT_FALSE(repair.journal_kept);
    EXPECT_EQ(test::read_bytes(program / "b.bin"), "new b");
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallRepairTest, AFileInUseIsSkippedRecordedAndPutInPlaceAtTheNextStart) {
    test::write_bytes(program / "a.bin", "old a");
    test::write_bytes(program / "b.bin", "old b");
    const auto source = unpack_update_package(package_of({{"a.bin", "new a"}, {"b.bin", "new b"}}), unpack);
    const auto counts = install_update_files(source, program, log, {{}, failing_for("b.bin", false)});
    EXPECT_EQ(counts.copied, 1);
    EXPECT_EQ(counts.skipped, 1);
    EXPECT_EQ(counts.skipped_files, std::vector<std::string>{"b.bin"});
    EXPECT_EQ(messages(), std::vector<std::string>{"⚠️ 跳过被占用文件: b.bin"});
    EXPECT_EQ(test::read_bytes(program / "b.bin"), "old b");
    EXPECT_EQ(test::read_bytes(journal()), "b.bin\n");

    // Still in use at the next start: it waits on, and nothing of it is deleted.
    auto repair = remove_update_leftovers(program, log, {{}, failing_for("b.bin", false)});
    EXPECT_TRUE(repair.journal_kept);
    EXPECT_EQ(test::read_bytes(program / "b.bin.new-update"), "new b");
    EXPECT_EQ(test::read_bytes(journal()), "b.bin\n");

    repair = remove_update_leftovers(program, log);
    EXPECT_FALSE(repair.journal_kept);
    EXPECT_EQ(test::read_bytes(program / "b.bin"), "new b");
    EXPECT_FALSE(fs::exists(journal()));
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallRepairTest, AnOldFileLeftAsideWithoutItsNewCopyComesBack) {
    test::write_bytes(program / "b.bin.old-update", "old b");
    test::write_bytes(journal(), "b.bin\n");
    remove_update_leftovers(program, log);
    EXPECT_EQ(test::read_bytes(program / "b.bin"), "old b");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallRepairTest, AnUnreadableJournalLeavesEveryFileForTheNextStartAndSaysSoOnce) {
    fs::create_directories(journal());  // cannot be read as a journal
    test::write_bytes(program / "a.bin.new-update", "new a");
    test::write_bytes(program / "b.bin.old-update", "old b");
    const auto repair = remove_update_leftovers(program, log);
    EXPECT_TRUE(repair.journal_kept);
    EXPECT_EQ(test::read_bytes(program / "a.bin.new-update"), "new a");
    EXPECT_EQ(test::read_bytes(program / "b.bin.old-update"), "old b");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_TRUE(messages().front().starts_with("⚠️ 无法读取未完成的更新记录"))
        << messages().front();
}

TEST_F(InstallRepairTest, TheRepairSaysWhenItPutTheProgramItselfInPlace) {
    const struct {
        const char* journal;
        bool program_replaced;
    } cases[] = {{"lib.so\nVelquarry\n", true}, {"lib.so\n", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.journal);
        test::write_bytes(program / "Velquarry", "old program");
        test::write_bytes(program / "Velquarry.new-update", "new program");
        test::write_bytes(program / "lib.so.new-update", "new lib");
        test::write_bytes(journal(), c.journal);
        const auto repair = remove_update_leftovers(program, log, {program / "Velquarry", {}});
        EXPECT_EQ(repair.program_replaced, c.program_replaced);
        EXPECT_EQ(test::read_bytes(program / "lib.so"), "new lib");
        EXPECT_EQ(test::read_bytes(program / "Velquarry"),
                  c.program_replaced ? "new program" : "old program");
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(InstallRepairTest, JournalLinesThatLeaveTheProgramFolderAreIgnored) {
    test::write_bytes(dir / "outside.new-update", "x");
    test::write_bytes(journal(), "../outside\n/etc/passwd\n");
    remove_update_leftovers(program, log);
    EXPECT_FALSE(fs::exists(dir / "outside"));
    EXPECT_FALSE(fs::exists(journal()));
}

TEST_F(InstallRepairTest, AFileThatCannotBeStagedIsReportedWithItsOwnReason) {
    test::write_bytes(program / "a.bin", "old a");
    const auto source = unpack_update_package(package_of({{"a.bin", "new a"}}), unpack);
    fs::create_directories(program / "a.bin.new-update");  // empty: the clean-up of it succeeds
    try {
        install_update_files(source, program, log);
        FAIL() << "reported as a success";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("无法写入 ")) << text;
        EXPECT_EQ(text.find("Success"), std::string::npos) << text;
    }
    EXPECT_EQ(test::read_bytes(program / "a.bin"), "old a");
}

}  // namespace
}  // namespace vq
