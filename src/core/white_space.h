#pragma once
// White space around texts typed into the settings fields and read from the server's output:
// ASCII white space and the Unicode spaces both, since a Chinese input method readily gives the
// full-width space U+3000 ("　9000" is a port, "　pass　" the password "pass").

#include <cstddef>
#include <string_view>

namespace vq {

// Length in bytes of the white-space character that the UTF-8 text begins with; 0 if none.
std::size_t white_space_at_front(std::string_view text);

// The text without white space at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace vq
