// A child process's output: any bytes, arriving in pieces of any size. The line buffer gives the
// same lines as a plain split at "\n" would, each cut at the bound with "…" when longer; every line
// handed on is UTF-8, trimmed, free of control characters but the tab, and the player count never
// drops below zero. The first input byte sets the line bound, the second the piece size.

#include <atomic>
#include <vector>

#include "core/white_space.h"
#include "fuzz_support.h"
#include "platform/line_buffer.h"
#include "server/output_reader.h"

namespace {

void check_line(const std::string& expected, const std::string& got, size_t bound) {
    if (expected.size() <= bound) {
        FUZZ_CHECK(got == expected, got);
        return;
    }
    const auto mark = vq::platform::CUT_LINE_MARK;
    FUZZ_CHECK(got.size() >= mark.size() && got.compare(got.size() - mark.size(), mark.size(), mark) == 0,
               got);
    const std::string kept = got.substr(0, got.size() - mark.size());
    FUZZ_CHECK(kept.size() <= bound && kept.size() + 3 >= bound, got);
    FUZZ_CHECK(expected.compare(0, kept.size(), kept) == 0, got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t bound = 1 + data[0] % 48;
    const size_t piece = 1 + data[1] % 16;
    const auto output = vq::fuzz::as_text(data + 2, size - 2);

    std::vector<std::string> expected;
    for (std::string_view rest = output; !rest.empty();) {
        expected.emplace_back(vq::fuzz::take_line(rest));
    }

    vq::platform::LineBuffer buffer(bound);
    std::vector<std::string> lines;
    for (size_t at = 0; at < output.size(); at += piece) {
        buffer.append(output.substr(at, piece));
        while (auto line = buffer.next_line()) {
            lines.push_back(std::move(*line));
        }
    }
    while (auto line = buffer.rest()) {
        lines.push_back(std::move(*line));
    }
    FUZZ_CHECK(!buffer.rest(), "rest after the end");
    FUZZ_CHECK(lines.size() == expected.size(), std::to_string(lines.size()) + " lines");
    for (size_t i = 0; i < lines.size(); ++i) {
        check_line(expected[i], lines[i], bound);
    }

    vq::fuzz::FixedClock clock;
    vq::fuzz::DroppingDispatcher dispatcher;
    vq::ActivityLog log(clock, dispatcher);
    std::atomic<int> players{static_cast<int>(data[1] % 3)};
    const vq::LineHandler handler = [](std::string_view line) {
        FUZZ_CHECK(!line.empty(), "empty line");
        FUZZ_CHECK(vq::fuzz::is_utf8(line), line);
        FUZZ_CHECK(vq::trim_white_space(line) == line, line);
        for (const char c : line) {
            FUZZ_CHECK((static_cast<unsigned char>(c) >= 0x20 || c == '\t') && c != 0x7F, line);
        }
    };
    for (const auto& line : lines) {
        vq::handle_output_line(line, handler, players, log);
        FUZZ_CHECK(players >= 0, line);
    }
    // The reader also meets lines that were never cut: the whole output as one.
    vq::handle_output_line(output, handler, players, log);
    return 0;
}
