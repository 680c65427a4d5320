#pragma once
// Installing an update as a version folder beside the others (platform/version_layout.h). The
// unpacked package's version folder is moved (one rename, no copy) into versions/, flushed to disk,
// and only then, after `before_switch` (the server's stop), does the pointer name it: one atomic
// rename. A cut before the pointer's rename leaves the old version current; after it, the new.
//
// A package in the versions layout holds the launcher under the program's name and
// versions/<version>/; a plain package (the program's files at its top) is taken whole as the
// version folder. An install still in the flat layout of older releases (the program beside the
// settings) moves to the versions layout on its first update from a versions-layout package: the
// version folder and pointer first, the package's launcher last, in the running program's place.
// Nothing of the flat install is deleted.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vq {

enum class InstallShape {
    InPlace,  // flat install, plain package: the files go over the program folder
    Version,  // versions layout: a new version folder and the pointer
    Migrate,  // flat install, versions-layout package: as Version, then the launcher
};

struct VersionInstallPlan {
    InstallShape shape = InstallShape::InPlace;
    std::filesystem::path version_source;  // the package's version folder
    std::string version;                   // its name under versions/
};

// How the unpacked package at `source` goes into `home`, for the program `program_file` (the
// running executable). `offered_version` names a plain package's version folder. Throws
// std::runtime_error (a text for the user) for a package that cannot be installed here.
VersionInstallPlan plan_version_install(const std::filesystem::path& source,
                                        const std::filesystem::path& home,
                                        const std::filesystem::path& program_file,
                                        const std::string& offered_version);

// Moves the plan's version folder into place under versions/ and flushes it; a folder of that name
// left by an earlier cut-off install goes first. Throws std::runtime_error or
// std::filesystem::filesystem_error; the folder is then removed again.
void place_version_folder(const VersionInstallPlan& plan, const std::filesystem::path& home);

// Makes the placed version current (the one before it becomes the previous) and, when migrating,
// puts the package's launcher (`source`/<program name>) in place of the flat program. Throws
// std::runtime_error; a failure of the pointer leaves the old version current.
void switch_to_version(const VersionInstallPlan& plan, const std::filesystem::path& source,
                       const std::filesystem::path& home, const std::filesystem::path& program_file);

// How many files a version folder holds (for the install's summary).
int count_files(const std::filesystem::path& folder);

}  // namespace vq
