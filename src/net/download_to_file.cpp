#include "net/download_to_file.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "platform/paths.h"

namespace vq::net {
namespace {

namespace fs = std::filesystem;

// Cuts the body into pieces of DOWNLOAD_PIECE_SIZE, whatever sizes the network delivers.
class PieceSplitter {
public:
    explicit PieceSplitter(std::function<void(std::string_view)> emit) : emit_(std::move(emit)) {}

    void take(std::string_view bytes) {
        pending_.append(bytes);
        size_t used = 0;
        while (pending_.size() - used >= DOWNLOAD_PIECE_SIZE) {
            emit_(std::string_view(pending_).substr(used, DOWNLOAD_PIECE_SIZE));
            used += DOWNLOAD_PIECE_SIZE;
        }
        pending_.erase(0, used);
    }
    void finish() {
        if (!pending_.empty()) {
            emit_(pending_);
            pending_.clear();
        }
    }

private:
    std::function<void(std::string_view)> emit_;
    std::string pending_;
};

class PieceWriter {
public:
    PieceWriter(fs::path file, const PieceHandler& on_piece)
        : file_(std::move(file)),
          on_piece_(on_piece),
          pieces_([this](std::string_view piece) { write_piece(piece); }) {}

    void open(std::optional<std::uint64_t> content_length) {
        total_ = content_length.value_or(0);
        out_.open(file_, std::ios::binary | std::ios::trunc);
        if (!out_) {
            throw_unwritable();
        }
    }
    void take(std::string_view bytes) { pieces_.take(bytes); }
    void finish() {
        pieces_.finish();
        out_.close();
        if (!out_) {
            throw_unwritable();
        }
    }
    bool opened() const { return out_.is_open(); }

private:
    [[noreturn]] void throw_unwritable() const {
        throw std::runtime_error("无法写入 " + platform::path_to_utf8(file_));
    }
    void write_piece(std::string_view piece) {
        out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out_) {
            throw_unwritable();
        }
        received_ += piece.size();
        if (on_piece_) {
            on_piece_(DownloadPiece{piece, received_, total_});
        }
    }

    fs::path file_;
    const PieceHandler& on_piece_;
    PieceSplitter pieces_;
    std::ofstream out_;
    std::uint64_t total_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace

void download_to_file(const std::string& url, const fs::path& file, const GetOptions& options,
                      const PieceHandler& on_piece) {
    PieceWriter writer(file, on_piece);
    StreamHandlers handlers;
    handlers.on_start = [&](std::optional<std::uint64_t> length) { writer.open(length); };
    handlers.on_data = [&](std::string_view chunk) {
        writer.take(chunk);
        return true;
    };
    const long status = HttpClient().get_streamed(url, handlers, options);
    if (status >= 400) {
        throw DownloadStatusError("HTTP " + std::to_string(status) + " (" + url + ")");
    }
    if (!writer.opened()) {
        throw DownloadStatusError("HTTP " + std::to_string(status) + " 没有内容 (" + url + ")");
    }
    writer.finish();
}

std::string download_to_memory(const std::string& url, std::uint64_t max_bytes, const GetOptions& options,
                               const PieceHandler& on_piece) {
    std::string body;
    std::uint64_t total = 0;
    bool started = false;
    const auto too_large = [&] {
        return DownloadTooLarge("回应超过 " + std::to_string(max_bytes) + " 字节 (" + url + ")");
    };
    PieceSplitter pieces([&](std::string_view piece) {
        body.append(piece);
        if (on_piece) {
            on_piece(DownloadPiece{piece, body.size(), total});
        }
    });
    StreamHandlers handlers;
    handlers.on_start = [&](std::optional<std::uint64_t> length) {
        started = true;
        if (length && *length > max_bytes) {
            throw too_large();
        }
        total = length.value_or(0);
        body.reserve(static_cast<size_t>(length.value_or(0)));
    };
    std::uint64_t arrived = 0;
    handlers.on_data = [&](std::string_view chunk) {
        arrived += chunk.size();
        if (arrived > max_bytes) {
            throw too_large();
        }
        pieces.take(chunk);
        return true;
    };
    const long status = HttpClient().get_streamed(url, handlers, options);
    if (status >= 400) {
        throw DownloadStatusError("HTTP " + std::to_string(status) + " (" + url + ")");
    }
    if (!started) {
        throw DownloadStatusError("HTTP " + std::to_string(status) + " 没有内容 (" + url + ")");
    }
    pieces.finish();
    return body;
}

std::string fetch_to_memory(const std::string& url, size_t max_bytes, const GetOptions& options) {
    std::string body;
    bool too_large = false;
    StreamHandlers handlers;
    handlers.on_data = [&](std::string_view chunk) {
        if (chunk.size() > max_bytes - body.size()) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    };
    long status = 0;
    try {
        status = HttpClient().get_streamed(url, handlers, options);
    } catch (const HttpError&) {
        if (too_large) {
            throw DownloadTooLarge("回应超过 " + std::to_string(max_bytes) + " 字节 (" + url + ")");
        }
        throw;
    }
    if (status >= 400) {
        throw DownloadStatusError("HTTP " + std::to_string(status) + " (" + url + ")");
    }
    return body;
}

std::optional<std::string> percent_progress_line(std::string_view label, int step, std::uint64_t received,
                                                 std::uint64_t total) {
    if (total == 0 || step <= 0) {
        return std::nullopt;
    }
    const double percent = static_cast<double>(received) * 100.0 / static_cast<double>(total);
    if (static_cast<std::uint64_t>(percent) % static_cast<std::uint64_t>(step) != 0) {
        return std::nullopt;
    }
    const double whole = std::floor(percent);
    const double fraction = percent - whole;
    auto shown = static_cast<long long>(whole);
    if (fraction > 0.5 || (fraction == 0.5 && shown % 2 != 0)) {
        ++shown;
    }
    return std::string(label) + std::to_string(shown) + "%";
}

}  // namespace vq::net
