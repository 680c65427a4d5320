#pragma once
// Reading loosely typed settings: the file is edited by hand and by older versions, so a
// setting may hold a value of another type than the one the program writes.

#include <string>

#include <nlohmann/json.hpp>

namespace vq {

// Truth value of a setting: false, 0, "", "0", "false", null, empty lists and mappings are
// false; everything else is true.
bool is_truthy(const nlohmann::ordered_json& value);

// A member's truth value, `fallback` when the mapping lacks it.
bool flag_member(const nlohmann::ordered_json& mapping, const char* key, bool fallback);

}  // namespace vq
