// The install over a running program on POSIX, where writing over a running executable fails
// ("text file busy"). The Windows side is exercised by the release package's smoke test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "package_install_fixture.h"
#include "platform/process.h"
#include "update/package_install.h"

namespace vq {
namespace {

TEST_F(PackageInstallTest, ARunningExecutableIsReplacedWithoutTouchingTheRunningCopy) {
    const fs::path helper = program / "vq_update_helper";
    fs::copy_file("/bin/sleep", helper);
    auto running =
        platform::ChildProcess::start({{helper.string(), "60"}, {}, platform::ProcessOptions::Input::Null});
    // Writing over it in place is what fails ("text file busy"), which is why the install renames.
    errno = 0;
    const int fd = ::open(helper.c_str(), O_WRONLY | O_TRUNC);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, ETXTBSY);

    const auto source = unpack_update_package(
        package_of({{"vq_update_helper", "#!/bin/sh\necho new\n", ArchiveEntry::Type::File, 0755}}), unpack);
    const auto counts = install_update_files(source, program, log);
    EXPECT_EQ(counts.copied, 1);
    EXPECT_EQ(counts.skipped, 0);
    EXPECT_EQ(test::read_bytes(helper), "#!/bin/sh\necho new\n");
    EXPECT_TRUE((fs::status(helper).permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_FALSE(running->poll().has_value());  // the old program runs on from its own copy
    EXPECT_TRUE(leftovers().empty());
    ::kill(static_cast<pid_t>(running->pid()), SIGKILL);
    running->wait();
}

}  // namespace
}  // namespace vq
