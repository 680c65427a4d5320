#include "server/output_reader.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/utf8.h"

namespace vq {
namespace {

constexpr std::array JOIN_PHRASES{"join succeeded", "player connected", "has joined", "client joined"};
constexpr std::array LEAVE_PHRASES{"player disconnected", "has left", "client left", "player left",
                                   "disconnect"};
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct PhraseMatch {
    PlayerEvent event = PlayerEvent::None;
    std::string_view phrase;  // as the list has it
    size_t at = 0;            // where it stands in the line
};

// The first phrase of the list found in `lower`.
std::optional<PhraseMatch> find_first_phrase(std::string_view lower, const auto& phrases, PlayerEvent event) {
    for (std::string_view phrase : phrases) {
        if (const size_t at = lower.find(phrase); at != std::string_view::npos) {
            return PhraseMatch{event, phrase, at};
        }
    }
    return std::nullopt;
}

PhraseMatch match_player_phrase(std::string_view line) {
    std::string lower(line);
    for (char& c : lower) {  // ASCII only, so that positions in `lower` are positions in `line`
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    if (const auto found = find_first_phrase(lower, JOIN_PHRASES, PlayerEvent::Join)) {
        return *found;
    }
    return find_first_phrase(lower, LEAVE_PHRASES, PlayerEvent::Leave).value_or(PhraseMatch{});
}

// At most `limit` bytes of `text`, never cutting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, size_t limit) {
    size_t end = 0;
    while (end < text.size()) {
        const int length = utf8_sequence_length(text, end);
        const size_t step = static_cast<size_t>(length > 0 ? length : -length);
        if (end + step > limit) {
            break;
        }
        end += step;
    }
    return text.substr(0, end);
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        const int length = utf8_sequence_length(bytes, at);
        if (length > 0) {
            text.append(bytes.substr(at, static_cast<size_t>(length)));
            at += static_cast<size_t>(length);
        } else {
            text.append(REPLACEMENT);
            at += static_cast<size_t>(-length);
        }
    }
    return text;
}

PlayerEvent player_event_of(std::string_view line) {
    return match_player_phrase(line).event;
}

std::string player_name_of(std::string_view line) {
    const PhraseMatch match = match_player_phrase(line);
    if (match.event == PlayerEvent::None) {
        return {};
    }
    std::string_view name;
    const std::string_view after = trim_white_space(line.substr(match.at + match.phrase.size()));
    if (after.starts_with(':')) {  // "Join succeeded: Name"
        name = trim_white_space(after.substr(1));
    } else if (match.phrase.starts_with("has ")) {  // "Name has joined", "<Name> has left"
        const std::string_view before = trim_white_space(line.substr(0, match.at));
        const size_t cut = before.find_last_of(" \t");
        name = cut == std::string_view::npos ? before : before.substr(cut + 1);
        constexpr std::string_view MARKS = "<>[]()\"':";
        name.remove_prefix(std::min(name.find_first_not_of(MARKS), name.size()));
        name.remove_suffix(name.size() - std::min(name.find_last_not_of(MARKS) + 1, name.size()));
    }
    return std::string(utf8_prefix(name, PLAYER_NAME_MAX_BYTES));
}

std::string readable_text(std::string_view text) {
    std::string readable;
    readable.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == 0x1B && at + 1 < text.size() && text[at + 1] == '[') {
            // A control sequence: parameters and intermediates up to a final byte in @..~.
            at += 2;
            while (at < text.size() && !(text[at] >= 0x40 && text[at] <= 0x7E)) {
                ++at;
            }
            at += at < text.size() ? 1 : 0;
            continue;
        }
        if (c == 0x1B && at + 1 < text.size() && text[at + 1] == ']') {
            // An operating-system command (a window title): up to BEL or ESC \.
            at += 2;
            while (at < text.size() && text[at] != '\a' &&
                   !(text[at] == 0x1B && at + 1 < text.size() && text[at + 1] == '\\')) {
                ++at;
            }
            at += at < text.size() ? (text[at] == '\a' ? 1 : 2) : 0;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            readable += "\xEF\xBF\xBD";  // U+FFFD: visible, and it cannot break the log line
        } else {
            readable += static_cast<char>(c);
        }
        ++at;
    }
    return readable;
}

void handle_output_line(std::string_view raw_line, const LineHandler& handler, std::atomic<int>& player_count,
                        ActivityLog& log) {
    // Trimmed first, so that the "\r" of a CR LF line end goes rather than becoming visible.
    const std::string decoded = decode_utf8_lossy(raw_line);
    const std::string readable = readable_text(trim_white_space(decoded));
    const std::string_view line = trim_white_space(readable);
    if (line.empty()) {
        return;
    }
    handler(line);
    switch (player_event_of(line)) {
        case PlayerEvent::Join: {
            const int count = player_count.fetch_add(1) + 1;
            log.log_message("👤 玩家加入，当前在线: " + std::to_string(count));
            break;
        }
        case PlayerEvent::Leave: {
            int count = player_count.load();
            while (count > 0 && !player_count.compare_exchange_weak(count, count - 1)) {
            }
            log.log_message(" 玩家离开，当前在线: " + std::to_string(count > 0 ? count - 1 : 0));
            break;
        }
        case PlayerEvent::None:
            break;
    }
}

void read_subprocess_output(platform::ChildProcess& process, const LineHandler& handler,
                            std::atomic<int>& player_count, ActivityLog& log) {
    try {
        while (const auto line = process.read_line()) {
            handle_output_line(*line, handler, player_count, log);
        }
    } catch (...) {
        // A broken pipe or a failing handler ends the reading; the caller still waits for the exit.
    }
    try {
        process.wait();
    } catch (...) {
    }
}

}  // namespace vq
