#pragma once
// The user's extra server arguments, typed as one text, split into separate arguments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

// Splits by POSIX shell word rules: blanks separate; single quotes group literally; double
// quotes group, a backslash inside them escaping only a double quote or a backslash; outside
// quotes a backslash escapes the next character; "#" is ordinary. Nothing when the text has an
// unclosed quote or ends in an escaping backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// The extra arguments of a server launch: the text without surrounding white space, split by
// shell rules, or on runs of white space alone when the shell rules fail. Blank text gives none.
std::vector<std::string> split_extra_arguments(std::string_view text);

}  // namespace vq
