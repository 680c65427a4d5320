#pragma once
// JSON that comes from outside (the settings file, the server's API, the update server) is parsed
// with a limit on its nesting: a deeply nested but valid document would otherwise exhaust the
// stack of whatever copies, compares, writes or frees it later, all of which recurse.

#include <nlohmann/json.hpp>
#include <string_view>

namespace vq::net {

inline constexpr int MAX_JSON_DEPTH = 64;

// Throws nlohmann::json::exception for malformed JSON and for nesting deeper than `max_depth`.
nlohmann::ordered_json parse_bounded_json(std::string_view text, int max_depth = MAX_JSON_DEPTH);

}  // namespace vq::net
