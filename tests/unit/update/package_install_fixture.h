/*
 * Gives the install tests a folder to install into and a path to unpack into, both below the
 * settings fixture's `dir`, with only the program folder made up front.
 */
#pragma once
// The fixture of the update install tests: a program folder, an unpack folder, and packages made
// on the spot.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/settings_fixture.h"

namespace vq {

namespace fs = std::filesystem;
using test::ArchiveEntry;

class PackageInstallTest : public ::testing::Test, public test::SettingsFixture {
protected:
    fs::path program = dir / "program";
    fs::path unpack = dir / "temp_update" / "ext";

    void SetUp() override { fs::create_directories(program); }

    fs::path package_of(const std::vector<ArchiveEntry>& entries) {
        const auto file = dir / "package.zip";
        test::write_archive(file, test::ArchiveFormat::Zip, entries);
        return file;
    }
    // Searches the whole tree and matches anywhere in the name, so "web.so.old-update-2" counts
    // and "name.old-updated" would too; the journal's own name does not match.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& item : fs::recursive_directory_iterator(program)) {
            const auto name = item.path().filename().string();
            if (name.find(".old-update") != std::string::npos ||
                name.find(".new-update") != std::string::npos) {
                names.push_back(name);
            }
        }
        return names;
    }
};

}  // namespace vq
