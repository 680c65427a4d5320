#pragma once
// Reading UTF-8 from outside (a server's output, a service's answer, a player's name) one
// sequence at a time, as the Unicode standard's "maximal subpart" practice asks: every byte is
// either part of a valid sequence or of an invalid part that is replaced as a whole.

#include <cstddef>
#include <string_view>

namespace vq {

// Length of the valid sequence starting at `at`, or of its maximal invalid prefix as a negative
// number (at least one byte is always consumed). Overlong forms, surrogates and code points
// beyond U+10FFFF are invalid.
int utf8_sequence_length(std::string_view bytes, std::size_t at);

}  // namespace vq
