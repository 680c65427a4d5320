#include "net/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "platform/paths.h"

namespace vq::net {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
    void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveReader = std::unique_ptr<archive, ReadFree>;

std::string reader_error(archive* handle, const std::string& what) {
    const char* reason = archive_error_string(handle);
    return what + (reason != nullptr ? std::string(": ") + reason : std::string());
}

std::vector<std::string> components_of(const std::string& entry_path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : entry_path) {
        if (c == '/' || c == '\\') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// A path is inside `root` when, after resolving the links that exist, it starts with root.
bool resolves_inside(const fs::path& path, const fs::path& root) {
    const fs::path resolved = fs::weakly_canonical(path);
    auto r = root.begin();
    auto p = resolved.begin();
    for (; r != root.end(); ++r, ++p) {
        if (p == resolved.end() || *p != *r) {
            return false;
        }
    }
    return true;
}

// The archive is read through a standard stream, so that wide Windows paths need nothing special,
// and so that a caller can hand over the very handle it checked the file through.
struct StreamSource {
    std::istream& in;
    std::vector<char> buffer = std::vector<char>(64 * 1024);
};

la_ssize_t read_from_stream(archive* handle, void* data, const void** block) {
    auto* source = static_cast<StreamSource*>(data);
    source->in.read(source->buffer.data(), static_cast<std::streamsize>(source->buffer.size()));
    if (source->in.bad()) {
        archive_set_error(handle, EIO, "read failed");
        return -1;
    }
    *block = source->buffer.data();
    return static_cast<la_ssize_t>(source->in.gcount());
}

la_int64_t seek_in_stream(archive*, void* data, la_int64_t offset, int whence) {
    auto* source = static_cast<StreamSource*>(data);
    source->in.clear();
    const auto direction = whence == SEEK_SET   ? std::ios::beg
                           : whence == SEEK_CUR ? std::ios::cur
                                                : std::ios::end;
    source->in.seekg(static_cast<std::streamoff>(offset), direction);
    if (!source->in) {
        return ARCHIVE_FATAL;
    }
    return static_cast<la_int64_t>(source->in.tellg());
}

std::string entry_path_of(archive_entry* entry) {
    if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
        return utf8;
    }
    const char* raw = archive_entry_pathname(entry);
    return raw != nullptr ? raw : "";
}

[[noreturn]] void throw_unwritable(const fs::path& file, int error_number) {
    throw fs::filesystem_error(
        "cannot write", file,
        std::error_code(error_number != 0 ? error_number : EIO, std::generic_category()));
}

// How many bytes the entries may still write; throws when an archive goes beyond it.
struct WriteBudget {
    std::uint64_t left = UINT64_MAX;
    void spend(size_t bytes) {
        if (bytes > left) {
            throw ArchiveError("压缩包解压后过大（超出 " + std::to_string(limit) + " 字节）");
        }
        left -= bytes;
    }
    std::uint64_t limit = UINT64_MAX;
};

void write_entry_data(archive* reader, const fs::path& file, const std::string& entry_path,
                      WriteBudget& budget) {
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw_unwritable(file, errno);
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            throw ArchiveError(reader_error(reader, "解压失败: " + entry_path));
        }
        budget.spend(size);
        // Sparse entries hand out blocks with gaps; seeking there leaves zeros behind.
        errno = 0;
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
        if (!out) {
            throw_unwritable(file, errno);
        }
    }
    errno = 0;
    out.close();
    if (!out) {
        throw_unwritable(file, errno);
    }
}

std::string folded(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool is_reserved_device_name(std::string_view part) {
    // Windows ignores what follows the first dot, and blanks before it.
    std::string base = folded(part.substr(0, part.find('.')));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    static constexpr std::string_view PLAIN[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const auto name : PLAIN) {
        if (base == name) {
            return true;
        }
    }
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '0' &&
           base[3] <= '9';
}

// What the archive's entries already claimed, folded to lower case: two entries may not name one
// place, and a folder's spelling must stay the same.
class NameRegister {
public:
    void add(const std::string& entry_path, bool folder) {
        const auto parts = components_of(entry_path);
        std::string spelled;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].empty()) {
                continue;
            }
            spelled += spelled.empty() ? parts[i] : "/" + parts[i];
            const bool last = i + 1 == parts.size() || (i + 2 == parts.size() && parts.back().empty());
            claim(spelled, last ? folder : true, last);
            if (last) {
                break;
            }
        }
    }

private:
    void claim(const std::string& spelled, bool folder, bool entry_itself) {
        const auto [it, fresh] = seen_.try_emplace(folded(spelled), Claim{spelled, folder, entry_itself});
        if (fresh) {
            return;
        }
        Claim& earlier = it->second;
        if (earlier.spelled != spelled) {
            throw ArchiveError("压缩包中有仅大小写不同的名称: " + earlier.spelled + " / " + spelled);
        }
        if (earlier.folder != folder || (entry_itself && earlier.entry && !folder)) {
            throw ArchiveError("压缩包中有重复的名称: " + spelled);
        }
        earlier.entry = earlier.entry || entry_itself;
    }

    struct Claim {
        std::string spelled;
        bool folder;
        bool entry;
    };
    std::map<std::string, Claim> seen_;
};

struct ExtractRun {
    ExtractLimits limits;
    WriteBudget budget;
    NameRegister names;
    size_t entries = 0;
};

ExtractResult extract_entries(archive* reader, const fs::path& target_dir, UnsafeEntryPaths unsafe_paths,
                              ExtractRun& run);

}  // namespace

bool is_contained_entry_path(const std::string& entry_path) {
    if (entry_path.empty() || entry_path.front() == '/' || entry_path.front() == '\\') {
        return false;
    }
    // "C:x" and "C:\x" name another drive or its root on Windows; a colon never belongs in a
    // portable entry name, so any colon is refused (it also rules out NTFS stream names).
    if (entry_path.find(':') != std::string::npos) {
        return false;
    }
    bool names_something = false;
    for (const auto& part : components_of(entry_path)) {
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            names_something = true;
        }
    }
    return names_something;
}

std::optional<std::string> entry_path_without_unsafe_parts(const std::string& entry_path) {
    std::string_view rest = entry_path;
    if (rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        rest.remove_prefix(2);
    }
    std::string kept;
    for (const auto& part : components_of(std::string(rest))) {
        if (part.empty() || part == "." || part == "..") {
            continue;
        }
        if (part.find(':') != std::string::npos) {
            return std::nullopt;
        }
        kept += kept.empty() ? part : "/" + part;
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

ExtractResult extract_archive(const fs::path& archive_file, const fs::path& target_dir,
                              UnsafeEntryPaths unsafe_paths) {
    std::ifstream in(archive_file, std::ios::binary);
    if (!in) {
        throw ArchiveError("无法打开压缩包 " + platform::path_to_utf8(archive_file));
    }
    return extract_archive(in, target_dir, unsafe_paths);
}

std::optional<std::string> non_portable_name_reason(const std::string& entry_path) {
    for (const auto& part : components_of(entry_path)) {
        if (part.empty()) {
            continue;
        }
        if (part.back() == '.' || part.back() == ' ') {
            return "名称以点或空格结尾: " + entry_path;
        }
        if (is_reserved_device_name(part)) {
            return "名称是 Windows 保留的设备名: " + entry_path;
        }
        const bool refused = std::any_of(part.begin(), part.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 ||
                   std::string_view("<>:\"|?*").find(c) != std::string_view::npos;
        });
        if (refused) {
            return "名称含有 Windows 不允许的字符: " + entry_path;
        }
    }
    return std::nullopt;
}

ExtractResult extract_archive(std::istream& archive_stream, const fs::path& target_dir,
                              UnsafeEntryPaths unsafe_paths) {
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        throw ArchiveError("无法创建解压器");
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    archive_stream.clear();
    archive_stream.seekg(0, std::ios::beg);
    StreamSource source{archive_stream};
    // Seeking lets the ZIP reader use the central directory, which alone records which entries
    // are links.
    archive_read_set_seek_callback(reader.get(), seek_in_stream);
    if (archive_read_open(reader.get(), &source, nullptr, read_from_stream, nullptr) != ARCHIVE_OK) {
        throw ArchiveError(reader_error(reader.get(), "无法打开压缩包"));
    }
    ExtractRun run;
    return extract_entries(reader.get(), target_dir, unsafe_paths, run);
}

ExtractResult extract_archive_bytes(std::string_view archive_bytes, const fs::path& target_dir,
                                    UnsafeEntryPaths unsafe_paths, const ExtractLimits& limits) {
    ArchiveReader reader(archive_read_new());
    if (!reader) {
        throw ArchiveError("无法创建解压器");
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    if (archive_read_open_memory(reader.get(), archive_bytes.data(), archive_bytes.size()) != ARCHIVE_OK) {
        throw ArchiveError(reader_error(reader.get(), "无法打开压缩包"));
    }
    ExtractRun run;
    run.limits = limits;
    std::uint64_t allowed = limits.max_total_bytes != 0 ? limits.max_total_bytes : UINT64_MAX;
    if (limits.max_ratio != 0 && archive_bytes.size() <= allowed / limits.max_ratio) {
        allowed = std::min<std::uint64_t>(allowed, archive_bytes.size() * limits.max_ratio);
    }
    run.budget.left = allowed;
    run.budget.limit = allowed;
    return extract_entries(reader.get(), target_dir, unsafe_paths, run);
}

namespace {

ExtractResult extract_entries(archive* reader, const fs::path& target_dir, UnsafeEntryPaths unsafe_paths,
                              ExtractRun& run) {
    fs::create_directories(target_dir);
    const fs::path root = fs::canonical(target_dir);
    ExtractResult result;
    archive_entry* entry = nullptr;
    while (true) {
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) {
            break;
        }
        if (status < ARCHIVE_WARN) {
            throw ArchiveError(reader_error(reader, "压缩包已损坏"));
        }
        if (run.limits.max_entries != 0 && ++run.entries > run.limits.max_entries) {
            throw ArchiveError("压缩包的条目过多（超过 " + std::to_string(run.limits.max_entries) + " 个）");
        }
        std::string entry_path = entry_path_of(entry);
        const auto type = archive_entry_filetype(entry);
        const bool plain = type == AE_IFREG || type == AE_IFDIR;
        if (plain && unsafe_paths == UnsafeEntryPaths::DropParts) {
            if (auto kept = entry_path_without_unsafe_parts(entry_path)) {
                entry_path = std::move(*kept);
            }
        }
        if (!plain || archive_entry_hardlink(entry) != nullptr || !is_contained_entry_path(entry_path)) {
            result.skipped.push_back(entry_path);
            continue;
        }
        if (run.limits.portable_names) {
            if (const auto reason = non_portable_name_reason(entry_path)) {
                throw ArchiveError(*reason);
            }
            run.names.add(entry_path, type == AE_IFDIR);
        }
        const fs::path destination = root / platform::path_from_utf8(entry_path);
        // A link that was already in the folder could still lead elsewhere.
        if (!resolves_inside(type == AE_IFDIR ? destination : destination.parent_path(), root)) {
            result.skipped.push_back(entry_path);
            continue;
        }
        if (type == AE_IFDIR) {
            fs::create_directories(destination);
            continue;
        }
        fs::create_directories(destination.parent_path());
        if (fs::is_symlink(fs::symlink_status(destination))) {
            result.skipped.push_back(entry_path);
            continue;
        }
        write_entry_data(reader, destination, entry_path, run.budget);
        // Keep the stored rights (SteamCMD's start script must stay executable), without
        // set-id bits, and always readable and writable by the owner.
        const auto mode = static_cast<fs::perms>(archive_entry_perm(entry) & 0777) | fs::perms::owner_read |
                          fs::perms::owner_write;
        std::error_code ignored;
        fs::permissions(destination, mode, ignored);
        ++result.files_written;
    }
    return result;
}

}  // namespace

}  // namespace vq::net
