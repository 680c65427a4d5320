/*
 * Turns version texts into lists of whole numbers and orders them. try_parse_version hands each
 * piece between dots to parse_piece, and one bad piece voids the whole text. parse_version
 * replaces that failure with a low default, so its result can go straight into is_newer_version.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace vq {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::optional<long long> parse_piece(std::string_view piece) {
    while (!piece.empty() && is_blank(piece.front())) {
        piece.remove_prefix(1);
    }
    while (!piece.empty() && is_blank(piece.back())) {
        piece.remove_suffix(1);
    }
    bool negative = false;
    // from_chars takes no "+", so the sign comes off here; blanks after it are not skipped, so "-
    // 5" is refused.
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty() ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (error != std::errc() || end != piece.data() + piece.size()) {
        return std::nullopt;  // beyond what a version number needs
    }
    return negative ? -value : value;
}

}  // namespace

std::optional<VersionList> try_parse_version(std::string_view text) {
    std::string rest;
    rest.reserve(text.size());
    for (const char c : text) {
        if (c != 'v') {
            rest += c;
        }
    }
    VersionList version;
    size_t start = 0;
    while (true) {
        const size_t dot = rest.find('.', start);
        // For the last piece dot is npos and substr stops at the end. "1." leaves an empty last
        // piece and gives nothing.
        const auto piece = parse_piece(std::string_view(rest).substr(start, dot - start));
        if (!piece) {
            return std::nullopt;
        }
        version.push_back(*piece);
        if (dot == std::string::npos) {
            return version;
        }
        start = dot + 1;
    }
}

VersionList parse_version(std::string_view text) {
    return try_parse_version(text).value_or(VersionList{0, 0});
}

// Current goes first: the candidate is newer when current sorts before it. [0, 5] beats [0, 4, 7],
// and [0, 5, 0] beats [0, 5].
bool is_newer_version(const VersionList& candidate, const VersionList& current) {
    return std::lexicographical_compare(current.begin(), current.end(), candidate.begin(), candidate.end());
}

}  // namespace vq
