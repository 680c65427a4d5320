/*
 * Pins how version text becomes a list of numbers and how two such lists are ordered. Unreadable
 * text falls back to {0, 0}, and the comparison test passes parsed lists straight on, so such text
 * ranks very low.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

TEST(ParseVersion, ReadsWholeNumbersAndGivesZeroZeroForAnythingElse) {
    // A lowercase v is dropped at either end and spaces around numbers are ignored, but a capital
    // V, an empty part or an overflowing number rejects the whole text.
    const struct {
        const char* text;
        VersionList expected;
    } cases[] = {
        {"v0.4.7", {0, 4, 7}},
        {"0.5", {0, 5}},
        {"v0.4.7v", {0, 4, 7}},
        {" 1 . 2 ", {1, 2}},
        {"+1.-2", {1, -2}},
        {"v1.2.x", {0, 0}},
        {"v", {0, 0}},
        {"", {0, 0}},
        {"1..2", {0, 0}},
        {"V1.0", {0, 0}},
        {"1.0-beta", {0, 0}},
        {"10", {10}},
        {"1.2.3.4", {1, 2, 3, 4}},
        {"99999999999999999999", {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
    }
}

TEST(ParseVersion, TellsAnUnparsableTextApartFromZeroZero) {
    EXPECT_FALSE(try_parse_version("v1.x").has_value());
    EXPECT_EQ(try_parse_version("0.0"), (VersionList{0, 0}));
}

TEST(VersionComparison, NewerMeansStrictlyGreaterElementByElement) {
    const struct {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"v0.5", "v0.4.7", true},   {"v0.4.7.1", "v0.4.7", true}, {"v0.4.7", "v0.4.7", false},
        {"0.4.7", "v0.4.7", false}, {"v0.4.10", "v0.4.9", true},  {"v0.4.9", "v0.4.10", false},
        {"v1.x", "v0.4.7", false},  {"v0.4", "v0.4.7", false},    {"v0.4.8", "v0.4.7", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(parse_version(c.candidate), parse_version(c.current)), c.newer)
            << c.candidate << " vs " << c.current;
    }
}

}  // namespace
}  // namespace vq
