#include "net/bounded_json.h"

#include <gtest/gtest.h>

#include "support/nested_json.h"

namespace vq::net {
namespace {

TEST(BoundedJson, AcceptsSixtyFourLevelsAndRefusesDeeperWithoutCrashing) {
    EXPECT_NO_THROW(parse_bounded_json(test::nested_arrays(64)));
    EXPECT_NO_THROW(parse_bounded_json(test::object_nested_to(64)));
    EXPECT_THROW(parse_bounded_json(test::nested_arrays(65)), nlohmann::json::exception);
    EXPECT_THROW(parse_bounded_json(test::object_nested_to(65)), nlohmann::json::exception);
    EXPECT_THROW(parse_bounded_json(test::nested_arrays(200'000)), nlohmann::json::exception);
    EXPECT_THROW(parse_bounded_json("{\"a\": 1"), nlohmann::json::exception);
    EXPECT_EQ(parse_bounded_json(R"({"b": [1, {"c": 2}], "a": 3})").dump(), R"({"b":[1,{"c":2}],"a":3})");
}

}  // namespace
}  // namespace vq::net
