#pragma once
// Cuts a child process's output into lines, holding at most a bounded part of any one line: a
// program that writes without ever ending its line (a runaway, or a hostile file in the server
// folder) must not make this program hold all it writes. What comes past the bound is dropped
// up to the line's end, and the kept part is marked with "…".

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vq::platform {

// Lines longer than this are cut.
inline constexpr size_t MAX_OUTPUT_LINE_BYTES = 64 * 1024;
inline constexpr std::string_view CUT_LINE_MARK = "…";

class LineBuffer {
public:
    explicit LineBuffer(size_t max_line_bytes = MAX_OUTPUT_LINE_BYTES) : max_line_bytes_(max_line_bytes) {}

    void append(std::string_view bytes);
    // The next complete line, without its "\n" (a "\r" before it is kept).
    std::optional<std::string> next_line();
    // At the end of the output: the unfinished last line, if any.
    std::optional<std::string> rest();

private:
    size_t max_line_bytes_;
    std::string pending_;     // complete lines, then the unfinished one
    size_t scanned_ = 0;      // bytes of pending_ known to hold no line break
    size_t line_length_ = 0;  // bytes of the unfinished line kept so far
    bool cutting_ = false;    // the unfinished line passed the bound; its rest is dropped
};

}  // namespace vq::platform
