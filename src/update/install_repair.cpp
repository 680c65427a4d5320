// The repair at start: completes what an install's journal still lists, then clears leftovers.

#include <set>

#include "platform/paths.h"
#include "platform/text_file.h"
#include "update/install_journal.h"
#include "update/package_install.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using install_detail::Placement;
using install_detail::with_suffix;

bool is_leftover_name(const std::string& name) {
    if (name.ends_with(STAGED_SUFFIX) ||
        name.starts_with(std::string(INSTALL_JOURNAL_NAME) + std::string(platform::TEMPORARY_SIBLING_MARK))) {
        return true;
    }
    const auto at = name.rfind(ASIDE_SUFFIX);
    if (at == std::string::npos) {
        return false;
    }
    const std::string rest = name.substr(at + ASIDE_SUFFIX.size());
    return rest.empty() || (rest.size() > 1 && rest.front() == '-' &&
                            rest.find_first_not_of("0123456789", 1) == std::string::npos);
}

// The file a leftover name belongs to: "x.new-update" and "x.old-update-2" → "x".
fs::path owner_of_leftover(const fs::path& leftover) {
    const std::string name = platform::path_to_utf8(leftover.filename());
    const auto at =
        name.ends_with(STAGED_SUFFIX) ? name.size() - STAGED_SUFFIX.size() : name.rfind(ASIDE_SUFFIX);
    return leftover.parent_path() / platform::path_from_utf8(name.substr(0, at));
}

// Puts one listed file in place; false when it still waits.
bool complete_entry(const fs::path& destination, const InstallOptions& options, StartupRepair& repair) {
    std::error_code error;
    const fs::path staged = with_suffix(destination, STAGED_SUFFIX);
    if (fs::is_regular_file(fs::symlink_status(staged, error))) {
        const auto outcome = install_detail::place_staged_file(staged, destination, options);
        if (outcome.placement == Placement::Placed) {
            repair.program_replaced =
                repair.program_replaced || install_detail::is_program_file(destination, options);
            if (outcome.aside) {
                fs::remove(*outcome.aside, error);  // in use: it goes with the leftovers later
            }
        }
        return outcome.placement == Placement::Placed || outcome.placement == Placement::Conflict;
    }
    // No new copy left and no file in its place: the old one, if it is still aside, comes back.
    const fs::path aside = with_suffix(destination, ASIDE_SUFFIX);
    if (!fs::exists(fs::symlink_status(destination, error)) &&
        fs::is_regular_file(fs::symlink_status(aside, error))) {
        fs::rename(aside, destination, error);
        return !error;
    }
    return true;
}

void remove_leftovers(const fs::path& program_dir, const std::set<fs::path>& waiting) {
    constexpr int DEEPEST_LEVEL = 2;
    std::error_code error;
    auto it =
        fs::recursive_directory_iterator(program_dir, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_symlink(error)) {
            continue;
        }
        if (it->is_directory(error)) {
            if (it.depth() + 1 >= DEEPEST_LEVEL) {
                it.disable_recursion_pending();
            }
            continue;
        }
        const std::string name = platform::path_to_utf8(it->path().filename());
        if (!is_leftover_name(name) || waiting.contains(owner_of_leftover(it->path()).lexically_normal())) {
            continue;
        }
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
}

}  // namespace

StartupRepair remove_update_leftovers(const fs::path& program_dir, ActivityLog& log,
                                      const InstallOptions& options) {
    StartupRepair repair;
    std::set<fs::path> waiting;
    const fs::path journal = install_detail::journal_path(program_dir);
    std::error_code error;
    // An install cut off while downloading or unpacking left its work folder; nothing in it is
    // ever used again.
    fs::remove_all(program_dir / TEMP_DOWNLOAD_DIR, error);
    if (fs::exists(fs::symlink_status(journal, error))) {
        std::vector<fs::path> listed;
        try {
            listed = install_detail::read_install_journal(program_dir);
        } catch (const std::exception& e) {
            // Which files are new and which old is unknown: nothing is deleted.
            log.log_message(std::string("⚠️ 无法读取未完成的更新记录（") + e.what() +
                            "），更新留下的文件保留至下次启动");
            repair.journal_kept = true;
            return repair;
        }
        std::vector<fs::path> still_waiting;
        for (const auto& destination : listed) {
            if (!complete_entry(destination, options, repair)) {
                still_waiting.push_back(destination);
                waiting.insert(destination.lexically_normal());
            }
        }
        if (still_waiting.empty()) {
            fs::remove(journal, error);
        } else {
            repair.journal_kept = true;
            log.log_message("⚠️ " + std::to_string(still_waiting.size()) +
                            " 个更新文件仍无法替换，下次启动时重试");
            try {
                install_detail::write_install_journal(program_dir, still_waiting);
            } catch (const std::exception&) {
                // The longer list stays; its finished entries are passed over next time.
            }
        }
    }
    remove_leftovers(program_dir, waiting);
    return repair;
}

}  // namespace vq
