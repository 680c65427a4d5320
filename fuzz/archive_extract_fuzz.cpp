// A downloaded archive: any bytes, in any format libarchive reads. Extraction, with unsafe entry
// paths skipped and with their unsafe parts dropped, writes nothing outside the target folder and
// makes no links, symbolic or hard; an archive it cannot read is an ArchiveError, never a crash.

#include <fstream>

#include "fuzz_support.h"
#include "net/archive_extractor.h"

namespace {

// The targets sit a few folders deep in the scratch folder, so that an entry that climbs out of
// one lands where the walk below sees it.
std::filesystem::path target_in(const std::filesystem::path& scratch, const char* mode) {
    return scratch / mode / "a" / "b" / "c" / "target";
}

void extract(const std::filesystem::path& archive, const std::filesystem::path& target,
             vq::net::UnsafeEntryPaths mode) {
    std::filesystem::create_directories(target);
    try {
        vq::net::extract_archive(archive, target, mode);
    } catch (const vq::net::ArchiveError&) {
    } catch (const std::filesystem::filesystem_error&) {
        // A file that cannot be written (a name too long, a file where a folder must go).
    }
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vq::fuzz::clear_scratch_folder();
    const auto& scratch = vq::fuzz::scratch_folder();
    const auto archive = scratch / "download.bin";
    {
        std::ofstream out(archive, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto skip_target = target_in(scratch, "skip");
    const auto drop_target = target_in(scratch, "drop");
    extract(archive, skip_target, vq::net::UnsafeEntryPaths::Skip);
    extract(archive, drop_target, vq::net::UnsafeEntryPaths::DropParts);
    for (auto it = std::filesystem::recursive_directory_iterator(scratch); it != std::filesystem::end(it);
         ++it) {
        const auto& path = it->path();
        FUZZ_CHECK(!it->is_symlink(), "a link was made: " + path.string());
        // A hard link to a file elsewhere (outside the target, say) would show as a second name.
        FUZZ_CHECK(!it->is_regular_file() || it->hard_link_count() == 1,
                   "a hard link was made: " + path.string());
        const bool expected = path == archive || inside(skip_target, path) || path == skip_target ||
                              inside(drop_target, path) || path == drop_target || inside(path, skip_target) ||
                              inside(path, drop_target);
        FUZZ_CHECK(expected, "written outside the target: " + path.string());
    }
    FUZZ_CHECK(std::filesystem::file_size(archive) == size, "the archive itself was overwritten");

    const std::string as_path(vq::fuzz::as_text(data, std::min<size_t>(size, 512)));
    if (const auto kept = vq::net::entry_path_without_unsafe_parts(as_path)) {
        FUZZ_CHECK(!kept->empty() && vq::net::is_contained_entry_path(*kept), *kept);
    }
    return 0;
}
