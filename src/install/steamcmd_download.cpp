/*
 * Streams the archive into the target folder, unpacks it in place and then looks for the program.
 * Failures leave as exceptions, so a false result means that everything ran but the program did
 * not turn up.
 */
#include "install/steamcmd_download.h"

#include <stdexcept>

#include "net/archive_extractor.h"
#include "net/download_to_file.h"
#include "platform/paths.h"

namespace vq {

namespace fs = std::filesystem;

std::optional<std::string> download_progress_line(std::uint64_t received, std::uint64_t total) {
    return net::percent_progress_line("下载: ", 20, received, total);
}

bool download_and_unpack_steamcmd(const SteamCmdSource& source, const fs::path& target_dir,
                                  ActivityLog& log) {
    // The archive is written inside this folder, so the folder has to exist before the download
    // opens its file.
    fs::create_directories(target_dir);
    const fs::path archive = target_dir / platform::path_from_utf8(source.archive_name);

    try {
        net::download_to_file(source.download_url, archive, source.http,
                              [&log](const net::DownloadPiece& piece) {
                                  if (const auto line = download_progress_line(piece.received, piece.total)) {
                                      log.log_message(*line);
                                  }
                              });
    } catch (const net::DownloadStatusError& e) {
        // Only a bad HTTP status is reworded here; other download errors pass through unchanged.
        throw std::runtime_error(std::string("下载失败: ") + e.what());
    }

    net::extract_archive(archive, target_dir);
    fs::remove(archive);
    // With the error code, a check that fails returns false instead of throwing.
    std::error_code error;
    return fs::exists(target_dir / platform::path_from_utf8(source.program_name), error);
}

}  // namespace vq
