#include "install/steamcmd_download.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "net/archive_extractor.h"
#include "platform/paths.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

// Writes the body in fixed-size pieces, logging progress after each.
class ArchiveWriter {
public:
    ArchiveWriter(fs::path file, ActivityLog& log) : file_(std::move(file)), log_(log) {}

    void open(std::optional<std::uint64_t> content_length) {
        total_ = content_length.value_or(0);
        out_.open(file_, std::ios::binary | std::ios::trunc);
        if (!out_) {
            throw std::runtime_error("无法写入 " + platform::path_to_utf8(file_));
        }
    }
    void take(std::string_view bytes) {
        pending_.append(bytes);
        size_t used = 0;
        while (pending_.size() - used >= DOWNLOAD_CHUNK_SIZE) {
            write_piece(std::string_view(pending_).substr(used, DOWNLOAD_CHUNK_SIZE));
            used += DOWNLOAD_CHUNK_SIZE;
        }
        pending_.erase(0, used);
    }
    void finish() {
        if (!pending_.empty()) {
            write_piece(pending_);
            pending_.clear();
        }
        out_.close();
        if (!out_) {
            throw std::runtime_error("无法写入 " + platform::path_to_utf8(file_));
        }
    }
    bool opened() const { return out_.is_open(); }

private:
    void write_piece(std::string_view piece) {
        out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!out_) {
            throw std::runtime_error("无法写入 " + platform::path_to_utf8(file_));
        }
        received_ += piece.size();
        if (const auto line = download_progress_line(received_, total_)) {
            log_.log_message(*line);
        }
    }

    fs::path file_;
    ActivityLog& log_;
    std::ofstream out_;
    std::string pending_;
    std::uint64_t total_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace

std::optional<std::string> download_progress_line(std::uint64_t received, std::uint64_t total) {
    if (total == 0) {
        return std::nullopt;
    }
    const double percent = static_cast<double>(received) * 100.0 / static_cast<double>(total);
    if (static_cast<std::uint64_t>(percent) % 20 != 0) {
        return std::nullopt;
    }
    // Rounded to the nearest whole number, halves to the even one (12.5 → 12, 13.5 → 14).
    const double whole = std::floor(percent);
    const double fraction = percent - whole;
    auto shown = static_cast<long long>(whole);
    if (fraction > 0.5 || (fraction == 0.5 && shown % 2 != 0)) {
        ++shown;
    }
    return "下载: " + std::to_string(shown) + "%";
}

bool download_and_unpack_steamcmd(const SteamCmdSource& source, const fs::path& target_dir,
                                  ActivityLog& log) {
    fs::create_directories(target_dir);
    const fs::path archive = target_dir / platform::path_from_utf8(source.archive_name);

    // The file is opened only once a successful answer starts, so an error status leaves none.
    ArchiveWriter writer(archive, log);
    net::StreamHandlers handlers;
    handlers.on_start = [&](std::optional<std::uint64_t> length) { writer.open(length); };
    handlers.on_data = [&](std::string_view chunk) {
        writer.take(chunk);
        return true;
    };
    const long status = net::HttpClient().get_streamed(source.download_url, handlers, source.http);
    if (status >= 400) {
        throw std::runtime_error("下载失败: HTTP " + std::to_string(status) + " (" + source.download_url +
                                 ")");
    }
    if (!writer.opened()) {
        throw std::runtime_error("下载失败: HTTP " + std::to_string(status) + " 没有内容 (" +
                                 source.download_url + ")");
    }
    writer.finish();

    net::extract_archive(archive, target_dir);
    fs::remove(archive);
    std::error_code error;
    return fs::exists(target_dir / platform::path_from_utf8(source.program_name), error);
}

}  // namespace vq
