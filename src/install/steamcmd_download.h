#pragma once
// Fetches SteamCMD: streams its archive into the SteamCMD folder with progress lines in the
// activity log, unpacks it there and deletes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/activity_log.h"
#include "net/download_to_file.h"

namespace vq {

struct SteamCmdSource {
    std::string download_url;
    std::string archive_name;  // stored under this name while it downloads
    std::string program_name;  // what the archive must yield
    net::GetOptions http;
};

// The body arrives in pieces of this size (the last one shorter), whatever the network delivers,
// so that the progress lines do not depend on the connection.
inline constexpr size_t DOWNLOAD_CHUNK_SIZE = net::DOWNLOAD_PIECE_SIZE;

// The progress line after a piece: "下载: {percent}%" when the whole-number part of the percentage
// is a multiple of 20, the percentage rounded half to even; nothing without a known total.
std::optional<std::string> download_progress_line(std::uint64_t received, std::uint64_t total);

// Downloads, unpacks and deletes the archive; true when the program is in `target_dir`
// afterwards. Throws on a network failure, a status of 400 or more (nothing written then), a
// file that cannot be written or an archive that cannot be read; the archive is left behind
// in those cases.
bool download_and_unpack_steamcmd(const SteamCmdSource& source, const std::filesystem::path& target_dir,
                                  ActivityLog& log);

}  // namespace vq
