#pragma once
// What the fuzz targets share: a check that stops the run with a message (the fuzzer then keeps
// the input), a dispatcher that drops posted work, a clock that stays put, and one scratch folder
// per process for targets that need real files.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/clock.h"
#include "core/dispatcher.h"

#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #condition, \
                         std::string(what).c_str());                                               \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace vq::fuzz {

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Cuts `input` at its first "\n": the part before it goes to `head`, the rest is returned.
inline std::string_view take_line(std::string_view& input) {
    const size_t end = input.find('\n');
    const std::string_view head = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return head;
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
inline bool is_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        unsigned min = 0;
        unsigned value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2, min = 0x80, value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, min = 0x800, value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, min = 0x10000, value = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

class DroppingDispatcher final : public Dispatcher {
public:
    bool post(Task) override { return true; }
    void post_delayed(std::chrono::milliseconds, Task) override {}
};

class FixedClock final : public Clock {
public:
    time_point now() const override { return time_point(std::chrono::seconds(1'800'000'000)); }
    steady_point steady_now() const override { return steady_point(std::chrono::hours(1)); }
};

// A folder of this process's own below the system's temporary folder, removed at exit.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("vq-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_folder(), ignored);
        });
        return path;
    }();
    return folder;
}

// Empties the scratch folder.
inline void clear_scratch_folder() {
    for (const auto& entry : std::filesystem::directory_iterator(scratch_folder())) {
        std::filesystem::remove_all(entry.path());
    }
}

}  // namespace vq::fuzz
