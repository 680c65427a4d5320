#include "platform/line_buffer.h"

namespace vq::platform {
namespace {

// Where to cut `line` at most `limit` bytes in, without splitting a UTF-8 sequence.
size_t utf8_cut(std::string_view line, size_t limit) {
    size_t start = limit;
    while (start > 0 && limit - start < 4 && (static_cast<unsigned char>(line[start - 1]) & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0 || start == limit) {
        return limit;
    }
    const auto lead = static_cast<unsigned char>(line[start - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return start - 1 + length > limit ? start - 1 : limit;
}

}  // namespace

void LineBuffer::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (!cutting_) {
            if (piece.size() <= max_line_bytes_ - line_length_) {
                pending_.append(piece);
                line_length_ += piece.size();
            } else {
                pending_.append(piece.substr(0, max_line_bytes_ - line_length_));
                const size_t line_start = pending_.size() - max_line_bytes_;
                pending_.resize(line_start +
                                utf8_cut(std::string_view(pending_).substr(line_start), max_line_bytes_));
                pending_.append(CUT_LINE_MARK);
                cutting_ = true;  // the rest of this line is dropped
            }
        }
        if (newline == std::string_view::npos) {
            return;
        }
        pending_ += '\n';
        line_length_ = 0;
        cutting_ = false;
        bytes.remove_prefix(newline + 1);
    }
}

std::optional<std::string> LineBuffer::next_line() {
    const size_t newline = pending_.find('\n', scanned_);
    if (newline == std::string::npos) {
        scanned_ = pending_.size();
        return std::nullopt;
    }
    std::string line = pending_.substr(0, newline);
    pending_.erase(0, newline + 1);
    scanned_ = 0;
    return line;
}

std::optional<std::string> LineBuffer::rest() {
    if (auto line = next_line()) {
        return line;
    }
    line_length_ = 0;
    cutting_ = false;
    scanned_ = 0;
    if (pending_.empty()) {
        return std::nullopt;
    }
    return std::exchange(pending_, {});
}

}  // namespace vq::platform
