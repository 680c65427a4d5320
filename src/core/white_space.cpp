#include "core/white_space.h"

namespace vq {
namespace {

std::size_t white_space_at_back(std::string_view text) {
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        if (white_space_at_front(text.substr(text.size() - length)) == length) {
            return length;
        }
    }
    return 0;
}

}  // namespace

std::size_t white_space_at_front(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(text.front());
    if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F)) {
        return 1;
    }
    for (std::string_view space : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                   "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"}) {
        if (text.starts_with(space)) {
            return space.size();
        }
    }
    if (text.size() >= 3 && text.starts_with("\xE2\x80") && static_cast<unsigned char>(text[2]) >= 0x80 &&
        static_cast<unsigned char>(text[2]) <= 0x8A) {
        return 3;  // U+2000 … U+200A
    }
    return 0;
}

std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t length = white_space_at_front(text)) {
        text.remove_prefix(length);
    }
    while (const std::size_t length = white_space_at_back(text)) {
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace vq
