#pragma once
// JSON from the update server is read before anything about it is verified, so it is parsed
// with a limit on its nesting: a deeply nested document would otherwise exhaust the stack of
// whoever copies or walks it.

#include <nlohmann/json.hpp>
#include <string_view>

namespace vq {

inline constexpr int MAX_JSON_DEPTH = 64;

// Throws nlohmann::json::exception for malformed JSON and for nesting deeper than `max_depth`.
nlohmann::ordered_json parse_bounded_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

}  // namespace vq
