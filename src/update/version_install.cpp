/*
 * Installs an unpacked package as a folder under versions/ and makes it current.
 * plan_version_install only reads and decides, place_version_folder moves the files in and flushes
 * them, and switch_to_version names the folder in the pointer. They must run in that order,
 * because the pointer may only name a folder that is complete on disk. An InPlace plan carries no
 * version name, so it must not reach the last two.
 */
#include "update/version_install.h"

#include <stdexcept>

#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/version_layout.h"
#include "update/package_install.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// The one version folder under the package's versions/, or nothing when the package has none.
std::optional<fs::path> packaged_version_folder(const fs::path& source) {
    const fs::path versions = platform::versions_dir(source);
    std::error_code error;
    // symlink_status does not follow links, so a versions entry that is a link counts as no folder
    // and the package is treated as plain.
    if (!fs::is_directory(fs::symlink_status(versions, error))) {
        return std::nullopt;
    }
    std::optional<fs::path> found;
    for (const auto& item : fs::directory_iterator(versions)) {
        if (!item.is_directory() || item.is_symlink()) {
            continue;  // the pointer file, which the install writes itself
        }
        if (found) {
            throw std::runtime_error("更新包的 versions 文件夹含有多个版本");
        }
        found = item.path();
    }
    if (!found) {
        throw std::runtime_error("更新包的 versions 文件夹中没有版本");
    }
    return found;
}

}  // namespace

VersionInstallPlan plan_version_install(const fs::path& source, const fs::path& home,
                                        const fs::path& program_file, const std::string& offered_version) {
    const fs::path program_name = program_file.filename();
    const bool flat_install = !platform::running_version(program_file).has_value();
    const auto packaged = packaged_version_folder(source);
    if (flat_install && !packaged) {
        return {InstallShape::InPlace, source, {}};
    }
    VersionInstallPlan plan;
    plan.shape = flat_install ? InstallShape::Migrate : InstallShape::Version;
    plan.version_source = packaged.value_or(source);
    plan.version = packaged ? platform::path_to_utf8(packaged->filename()) : offered_version;
    // The name becomes a path under versions/ that place_version_folder deletes first, so it has
    // to be checked before the plan is returned.
    if (!platform::is_version_name(plan.version)) {
        throw std::runtime_error("更新包的版本名无效: " + plan.version);
    }
    std::error_code error;
    if (!fs::is_regular_file(plan.version_source / program_name, error)) {
        throw std::runtime_error("更新包中缺少程序 " + platform::path_to_utf8(program_name));
    }
    // A migration needs two files of this name: the program in the version folder and the launcher
    // at the package's top.
    if (plan.shape == InstallShape::Migrate && !fs::is_regular_file(source / program_name, error)) {
        throw std::runtime_error("更新包中缺少启动器 " + platform::path_to_utf8(program_name));
    }
    const auto pointer = platform::read_version_pointer(home);
    // Placing a version deletes the folder of that name, which here would be the one in use.
    if (plan.shape == InstallShape::Version && pointer && pointer->current == plan.version) {
        throw std::runtime_error("版本 " + plan.version + " 已是当前版本");
    }
    return plan;
}

void place_version_folder(const VersionInstallPlan& plan, const fs::path& home) {
    const fs::path target = platform::version_dir(home, plan.version);
    fs::create_directories(platform::versions_dir(home));
    // Not the current version (refused above): the rest of a cut-off install, or an old previous.
    fs::remove_all(target);
    // A plain rename needs both paths on one volume; afterwards the package no longer holds this
    // folder.
    fs::rename(plan.version_source, target);
    try {
        platform::sync_tree(target);
        platform::sync_path(platform::versions_dir(home));
    } catch (...) {
        // An error while removing must not replace the one being rethrown.
        std::error_code ignored;
        fs::remove_all(target, ignored);
        throw;
    }
}

void switch_to_version(const VersionInstallPlan& plan, const fs::path& source, const fs::path& home,
                       const fs::path& program_file) {
    const auto pointer = platform::read_version_pointer(home);
    // Stays empty when migrating, as the flat program has no version folder to go back to.
    std::string previous;
    if (plan.shape == InstallShape::Version && pointer && pointer->current != plan.version) {
        previous = pointer->current;
    }
    platform::forget_start_attempts(home);
    platform::write_version_pointer(home, {plan.version, previous});
    if (plan.shape != InstallShape::Migrate) {
        return;
    }
    // The flat program gives its name to the launcher; until this rename the old program starts.
    const fs::path destination = home / program_file.filename();
    // The launcher is copied and flushed under another name beside its destination, so a cut
    // during the copy leaves the program's own file whole.
    fs::path staged = destination;
    staged += platform::path_from_utf8(STAGED_SUFFIX);
    fs::copy_file(source / program_file.filename(), staged, fs::copy_options::overwrite_existing);
    fs::permissions(staged, fs::status(source / program_file.filename()).permissions());
    platform::sync_path(staged);
    const auto aside = platform::replace_file_in_use(staged, destination, ASIDE_SUFFIX);
    (void)aside;  // the old program, still running: removed by the next start's clean-up
}

// A folder that cannot be opened or read ends the count, and the number reached so far is
// returned.
int count_files(const fs::path& folder) {
    int count = 0;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        count += it->is_regular_file() ? 1 : 0;
    }
    return count;
}

}  // namespace vq
