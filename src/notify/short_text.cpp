#include "notify/short_text.h"

#include <algorithm>

namespace vq {
namespace {

// Length of the valid UTF-8 sequence at the front of `text`; 0 when it is not one.
std::size_t utf8_sequence(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    unsigned int lowest = 0;
    unsigned int value = 0;
    if (lead < 0x80) {
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        lowest = 0x80;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        lowest = 0x800;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        lowest = 0x10000;
        value = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return value < lowest || value > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string one_line(std::string_view text, std::size_t max_bytes) {
    static constexpr std::string_view ELLIPSIS = "…";
    // Each byte is kept or replaced by one byte, so only this much can matter.
    text = text.substr(0, max_bytes + 1);
    std::string line;
    line.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8_sequence(text);
        if (length == 0) {
            line += '?';
            text.remove_prefix(1);
            continue;
        }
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
