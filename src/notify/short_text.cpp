#include "notify/short_text.h"

#include <algorithm>
#include <cctype>

#include "core/utf8.h"

namespace vq {

std::string one_line(std::string_view text, std::size_t max_bytes) {
    static constexpr std::string_view ELLIPSIS = "…";
    // Each byte is kept or replaced by one byte, so only this much can matter.
    text = text.substr(0, max_bytes + 1);
    std::string line;
    line.reserve(text.size());
    while (!text.empty()) {
        const int sequence = utf8_sequence_length(text, 0);
        if (sequence < 0) {
            line.append(static_cast<std::size_t>(-sequence), '?');  // a byte for a byte
            text.remove_prefix(static_cast<std::size_t>(-sequence));
            continue;
        }
        const auto length = static_cast<std::size_t>(sequence);
        const auto lead = static_cast<unsigned char>(text[0]);
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            line += ' ';
        } else {
            line.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    if (line.size() <= max_bytes) {
        return line;
    }
    if (max_bytes < ELLIPSIS.size()) {
        return {};
    }
    std::size_t cut = max_bytes - ELLIPSIS.size();
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
        --cut;  // back to the start of the character cut through
    }
    line.resize(cut);
    line += ELLIPSIS;
    return line;
}

std::string without_secrets(std::string text, std::vector<std::string_view> secrets) {
    std::sort(secrets.begin(), secrets.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    for (const std::string_view secret : secrets) {
        if (secret.empty()) {
            continue;
        }
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    // A text cut off in the middle of a secret (by the service that echoed it) ends with its
    // beginning: that goes too, down to a few bytes (shorter beginnings say nothing).
    constexpr std::size_t SHORTEST_PIECE = 4;
    for (const std::string_view secret : secrets) {
        for (std::size_t length = std::min(secret.empty() ? 0 : secret.size() - 1, text.size());
             length >= SHORTEST_PIECE; --length) {
            if (std::string_view(text).substr(text.size() - length) == secret.substr(0, length)) {
                text.replace(text.size() - length, length, "***");
                break;
            }
        }
    }
    return text;
}

std::string without_sender_address(std::string text) {
    // WeCom: "invalid webhook url, hint: [...], from ip: 203.0.113.7, more info at ..."
    static constexpr std::string_view MARK = "from ip:";
    for (auto at = text.find(MARK); at != std::string::npos; at = text.find(MARK, at)) {
        std::size_t start = at;
        if (start >= 2 && text.compare(start - 2, 2, ", ") == 0) {
            start -= 2;
        }
        std::size_t end = at + MARK.size();
        while (end < text.size() && text[end] == ' ') {
            ++end;
        }
        while (end < text.size() && (std::isxdigit(static_cast<unsigned char>(text[end])) != 0 ||
                                     text[end] == '.' || text[end] == ':')) {
            ++end;
        }
        text.erase(start, end - start);
        at = start;
    }
    return text;
}

std::vector<std::string_view> secret_parts_of_address(std::string_view url) {
    // Shorter pieces are words such as "api", "robot" or "send", not tokens.
    constexpr std::size_t SHORTEST_TOKEN = 12;
    std::vector<std::string_view> parts{url};
    const auto scheme_end = url.find("://");
    const auto path_start =
        url.find_first_of("/?#", scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
    if (path_start == std::string_view::npos) {
        return parts;
    }
    const std::string_view rest = url.substr(path_start);
    parts.push_back(rest);
    std::size_t start = 0;
    while (start < rest.size()) {
        const auto end = rest.find_first_of("/?&=#", start);
        const std::string_view piece =
            rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
        if (piece.size() >= SHORTEST_TOKEN) {
            parts.push_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

}  // namespace vq
