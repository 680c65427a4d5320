#pragma once
// Valve's KeyValues text, as SteamCMD writes its app manifests and prints app info: pairs of a
// key and either a text value or a braced section of further pairs. Keys and values may be
// quoted (with \" \\ \n \t escapes) or bare; "//" starts a comment; a platform condition such
// as [$WIN32] after a value is skipped. A byte-order mark and CR LF line ends are accepted.
// Keys compare without regard to ASCII case, as Steam's own reader does.
//
// app_info_print writes paths with raw backslashes ("bin\"), so a quoted text that ends in a
// backslash would read as an escaped quote and take the rest of the answer with it. A \" that
// only blanks and the line's end follow is therefore read as a backslash and the closing quote;
// an escaped quote is always followed by more of its text and the closing quote on its line.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

struct KeyValue {
    std::string key;
    std::string value;               // a text pair's value
    std::vector<KeyValue> children;  // a section's pairs
    bool section = false;

    // The first child with this key (any case); null when there is none or this is not a section.
    const KeyValue* find(std::string_view child_key) const;
    // find() along a path of keys.
    const KeyValue* find_path(std::initializer_list<std::string_view> keys) const;

    bool operator==(const KeyValue&) const = default;
};

class KeyValuesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits against a file or an output that is not what it should be.
inline constexpr std::size_t KEY_VALUES_MAX_BYTES = 16 * 1024 * 1024;
inline constexpr std::size_t KEY_VALUES_MAX_DEPTH = 64;
inline constexpr std::size_t KEY_VALUES_MAX_PAIRS = 500000;

// Every top-level pair of the text, as the children of a section with an empty key. Throws
// KeyValuesError on text that is not KeyValues or is beyond the limits.
KeyValue parse_key_values(std::string_view text);
// The first pair that starts at `offset`; what follows it is not read (program output).
KeyValue parse_first_pair(std::string_view text, std::size_t offset = 0);

// The children of `root` as KeyValues text (quoted, escaped, tab-indented, LF line ends), as
// SteamCMD writes an app manifest; parse_key_values reads it back the same.
std::string write_key_values(const KeyValue& root);

// At most `limit` bytes of outside text for a message: printable ASCII as it is, any other byte
// as \xNN, and "…" when cut.
std::string printable_excerpt(std::string_view text, std::size_t limit = 32);

}  // namespace vq
