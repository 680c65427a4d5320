#pragma once
// Version texts ("v0.4.7", "0.5") as lists of whole numbers, and their order.

#include <optional>
#include <string_view>
#include <vector>

namespace vq {

using VersionList = std::vector<long long>;

// Every lower-case "v" removed, the rest split at each "."; each piece a decimal whole number,
// blanks around it and a leading sign allowed. Nothing when a piece is not such a number (an
// empty piece included).
std::optional<VersionList> try_parse_version(std::string_view text);

// As above, with [0, 0] for a text that is not a version.
VersionList parse_version(std::string_view text);

// Element by element from the first; when one list is the beginning of the other, the shorter
// one is the smaller. Newer means strictly greater.
bool is_newer_version(const VersionList& candidate, const VersionList& current);

}  // namespace vq
