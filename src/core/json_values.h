#pragma once
// Reading loosely typed values: the settings file is edited by hand and by older versions, and
// the game server's answers are not ours, so a member may hold another type than expected.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vq {

// Truth value of a setting: false, 0, "", "0", "false", null, empty lists and mappings are
// false; everything else is true.
bool is_truthy(const nlohmann::ordered_json& value);

// A member's truth value, `fallback` when the mapping lacks it.
bool flag_member(const nlohmann::ordered_json& mapping, std::string_view key, bool fallback);

// A text member's text; "" when the member is absent or holds no text (or `mapping` is no
// mapping).
std::string text_member(const nlohmann::ordered_json& mapping, std::string_view key);

// A value as a person reads it: a text as it is, anything else as its JSON text.
std::string value_text(const nlohmann::ordered_json& value);

}  // namespace vq
