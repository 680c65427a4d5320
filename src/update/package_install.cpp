#include "update/package_install.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "net/archive_extractor.h"
#include "platform/file_errors.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "update/install_journal.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using install_detail::Placement;
using install_detail::with_suffix;

// What staging created, so that an install that cannot begin leaves nothing behind. Nothing has
// been replaced at that point: the journal, which comes first, is not yet written.
class StagingRecord {
public:
    void created_folder(fs::path folder) { folders_.push_back(std::move(folder)); }
    void staged_file(fs::path staged) { staged_.push_back(std::move(staged)); }

    void undo() noexcept {
        for (const auto& staged : staged_) {
            std::error_code error;
            fs::remove(staged, error);
        }
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
            std::error_code error;
            fs::remove(*it, error);  // only when empty again
        }
    }

private:
    std::vector<fs::path> folders_;
    std::vector<fs::path> staged_;
};

void make_folder(const fs::path& folder, StagingRecord& record) {
    std::error_code error;
    const auto status = fs::symlink_status(folder, error);
    if (fs::is_directory(status)) {
        return;
    }
    if (fs::exists(status)) {
        throw std::runtime_error("无法创建文件夹 " + platform::path_to_utf8(folder) + ": 同名文件已存在");
    }
    if (!fs::create_directory(folder, error) || error) {
        throw std::runtime_error("无法创建文件夹 " + platform::path_to_utf8(folder) + ": " + error.message());
    }
    record.created_folder(folder);
}

// Writes the new file beside its destination; a failure here (disk full, no right to the folder)
// ends the install.
fs::path stage_file(const fs::path& source_file, const fs::path& destination) {
    const fs::path staged = with_suffix(destination, STAGED_SUFFIX);
    std::error_code copy_error;
    fs::copy_file(source_file, staged, fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) {
        // The reason is the copy's; the clean-up's own result must not replace it.
        std::error_code ignored;
        fs::remove(staged, ignored);
        const std::string reason =
            platform::is_disk_full(copy_error) ? std::string(DISK_FULL) : copy_error.message();
        throw std::runtime_error("无法写入 " + platform::path_to_utf8(staged) + ": " + reason);
    }
    std::error_code ignored;
    fs::last_write_time(staged, fs::last_write_time(source_file, ignored), ignored);
    return staged;
}

// The folder to install from: the unpack folder, or its only item when that is a folder.
fs::path install_source_in(const fs::path& unpack_dir) {
    std::vector<fs::directory_entry> items;
    for (const auto& item : fs::directory_iterator(unpack_dir)) {
        items.push_back(item);
        if (items.size() > 1) {
            return unpack_dir;
        }
    }
    if (items.size() == 1 && items.front().is_directory() && !items.front().is_symlink()) {
        return items.front().path();
    }
    return unpack_dir;
}

void empty_folder(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
}

}  // namespace

fs::path unpack_update_package(std::string_view package_bytes, const fs::path& unpack_dir) {
    empty_folder(unpack_dir);
    net::ExtractLimits limits;
    limits.max_entries = MAX_PACKAGE_ENTRIES;
    limits.max_total_bytes = MAX_UNPACKED_BYTES;
    limits.max_ratio = MAX_UNPACK_RATIO;
    limits.portable_names = true;
    net::extract_archive_bytes(package_bytes, unpack_dir, net::UnsafeEntryPaths::DropParts, limits);
    return install_source_in(unpack_dir);
}

fs::path unpack_update_package(const fs::path& package, const fs::path& unpack_dir) {
    return unpack_update_package(std::string_view(platform::read_file(package)), unpack_dir);
}

namespace {

// A file of the package, written beside its destination and waiting to take its place.
struct StagedFile {
    fs::path staged;
    fs::path destination;
    fs::path name;  // as the package names it, for the log
};

// One folder of the package: its files in name order, then its sub-folders, so that an install
// always proceeds in the same order. Folders are created and files staged; nothing is replaced yet.
void stage_folder(const fs::path& source, const fs::path& destination, StagingRecord& record,
                  std::vector<StagedFile>& staged) {
    make_folder(destination, record);
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (const auto& item : fs::directory_iterator(source)) {
        if (item.is_symlink()) {
            continue;  // the unpacker writes none; nothing to install
        }
        if (item.is_directory()) {
            folders.push_back(item.path());
        } else if (item.is_regular_file()) {
            files.push_back(item.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const auto& file : files) {
        const fs::path target = destination / file.filename();
        staged.push_back({stage_file(file, target), target, file.filename()});
        record.staged_file(staged.back().staged);
    }
    for (const auto& folder : folders) {
        stage_folder(folder, destination / folder.filename(), record, staged);
    }
}

// The program's executable goes last: until then the old program finds its libraries whole, or
// the new ones, and a start after a cut-off install runs the repair.
void put_program_file_last(std::vector<StagedFile>& staged, const InstallOptions& options) {
    std::stable_partition(staged.begin(), staged.end(), [&](const StagedFile& file) {
        return !install_detail::is_program_file(file.destination, options);
    });
}

std::string relative_name(const fs::path& destination, const fs::path& program_dir) {
    std::string name = platform::path_to_utf8(destination.lexically_relative(program_dir));
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

}  // namespace

InstallCounts install_update_files(const fs::path& source, const fs::path& program_dir, ActivityLog& log,
                                   const InstallOptions& options) {
    StagingRecord record;
    std::vector<StagedFile> staged;
    try {
        stage_folder(source, program_dir, record, staged);
        put_program_file_last(staged, options);
        std::vector<fs::path> destinations;
        for (const auto& file : staged) {
            destinations.push_back(file.destination);
        }
        install_detail::write_install_journal(program_dir, destinations);
    } catch (const std::exception&) {
        record.undo();
        throw;
    }

    InstallCounts counts;
    std::vector<fs::path> waiting;
    std::vector<fs::path> old_files;
    std::string stranded;
    for (const auto& file : staged) {
        const auto outcome = install_detail::place_staged_file(file.staged, file.destination, options);
        switch (outcome.placement) {
            case Placement::Placed:
                ++counts.copied;
                if (outcome.aside) {
                    old_files.push_back(*outcome.aside);
                }
                continue;
            case Placement::Waiting:
                waiting.push_back(file.destination);
                ++counts.skipped;
                counts.skipped_files.push_back(relative_name(file.destination, program_dir));
                log.log_message("⚠️ 跳过被占用文件: " + platform::path_to_utf8(file.name));
                continue;
            case Placement::Conflict:
                // Not retried: a folder in the way stays until someone moves it.
                counts.conflicting_files.push_back(relative_name(file.destination, program_dir));
                log.log_message("⚠️ 无法安装 " + relative_name(file.destination, program_dir) + ": " +
                                outcome.error);
                continue;
            case Placement::Stranded:
                waiting.push_back(file.destination);
                stranded += (stranded.empty() ? "" : ", ") + relative_name(file.destination, program_dir);
                log.log_message("❌ 无法替换 " + relative_name(file.destination, program_dir) + ": " +
                                outcome.error);
                continue;
        }
    }
    std::error_code ignored;
    if (waiting.empty()) {
        fs::remove(install_detail::journal_path(program_dir), ignored);
    } else {
        try {
            install_detail::write_install_journal(program_dir, waiting);
        } catch (const std::exception&) {
            // The journal written before the swaps still lists them; the placed ones are done.
        }
    }
    // The old files are no longer needed; those still in use stay until the next start.
    for (const auto& old_file : old_files) {
        fs::remove(old_file, ignored);
    }
    if (!stranded.empty()) {
        throw std::runtime_error("更新未完成: 无法替换 " + stranded +
                                 "，原文件也未能放回。新旧文件均已保留，下次启动时将完成更新。");
    }
    return counts;
}

}  // namespace vq
