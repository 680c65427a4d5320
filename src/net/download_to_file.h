#pragma once
// Streams a GET into a file in fixed-size pieces and reports each piece, so that progress lines
// and digests do not depend on how the network happens to cut the body. Shared by the SteamCMD
// download and the update package download.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace vq::net {

// The body is handed on in pieces of this size (the last one shorter).
inline constexpr size_t DOWNLOAD_PIECE_SIZE = 8192;

struct DownloadPiece {
    std::string_view bytes;
    std::uint64_t received = 0;  // bytes written so far, this piece included
    std::uint64_t total = 0;     // the announced length; 0 when the server gave none
};

// The server answered, but not with the file: a status of 400 or more, or no body.
class DownloadStatusError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The answer is longer than the caller takes: the transfer stopped there.
class DownloadTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives each piece after it was written; may throw to end the download.
using PieceHandler = std::function<void(const DownloadPiece&)>;

// GETs `url` into `file` (replaced), calling `on_piece` after each piece. The file is opened
// only once a successful answer starts, so an error status leaves none behind. Throws
// HttpError without an answer, DownloadStatusError (with a short reason such as "HTTP 404
// (url)") for a status of 400 or more or an answer without a body, and std::runtime_error for a
// file that cannot be written.
void download_to_file(const std::string& url, const std::filesystem::path& file, const GetOptions& options,
                      const PieceHandler& on_piece);

// GETs `url` into memory in the same pieces. An announced length above `max_bytes` ends the
// transfer before the body, and so does the byte after `max_bytes` (DownloadTooLarge); otherwise
// throws as download_to_file.
std::string download_to_memory(const std::string& url, std::uint64_t max_bytes, const GetOptions& options,
                               const PieceHandler& on_piece);

// GETs a small resource into memory. Throws HttpError without an answer, DownloadTooLarge when
// the body grows beyond `max_bytes`, DownloadStatusError for a status of 400 or more.
std::string fetch_to_memory(const std::string& url, size_t max_bytes, const GetOptions& options);

// "{label}{percent}%" after a piece, when the whole-number part of the percentage is a multiple of
// `step`, the percentage rounded half to even (12.5 → 12, 13.5 → 14); nothing without a total.
std::optional<std::string> percent_progress_line(std::string_view label, int step, std::uint64_t received,
                                                 std::uint64_t total);

}  // namespace vq::net
