#pragma once
// JSON nested to a chosen depth, for the tests of every place where JSON comes in from outside.

#include <string>

namespace vq::test {

// `depth` arrays inside one another, the innermost empty: "[[[]]]" for 3.
inline std::string nested_arrays(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// An object member "deep" holding arrays, so that the whole document is `depth` levels deep.
inline std::string object_nested_to(size_t depth, const std::string& other_members = {}) {
    return "{" + other_members + (other_members.empty() ? "" : ", ") +
           "\"deep\": " + nested_arrays(depth - 1) + "}";
}

}  // namespace vq::test
