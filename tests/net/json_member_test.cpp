#include "net/json_member.hpp"

#include <gtest/gtest.h>

namespace wombly {
namespace {

using json = nlohmann::json;

// A path through a reply of the wrong shape ends in null (or no text) at any
// step, so a parser checks only the value it wants.
TEST(JsonMember, AMissingStepOrAValueOfAnotherKindReadsAsNull) {
    const json reply = json::parse(R"({"data": {"name": "orsk", "count": 3, "none": null}, "list": [1, 2]})");
    EXPECT_EQ(member(member(reply, "data"), "count"), json(3));
    EXPECT_TRUE(member(member(reply, "data"), "none").is_null());
    EXPECT_TRUE(member(member(reply, "data"), "gone").is_null());
    EXPECT_TRUE(member(member(reply, "list"), "0").is_null());                // an array has no members
    EXPECT_TRUE(member(member(member(reply, "gone"), "data"), "name").is_null());
    EXPECT_TRUE(member(json("text"), "data").is_null());

    ASSERT_NE(string_member(member(reply, "data"), "name"), nullptr);
    EXPECT_EQ(*string_member(member(reply, "data"), "name"), "orsk");
    EXPECT_EQ(string_member(member(reply, "data"), "count"), nullptr);
    EXPECT_EQ(string_member(member(reply, "data"), "none"), nullptr);
    EXPECT_EQ(string_member(reply, "name"), nullptr);
    EXPECT_EQ(string_member(json::array({"name"}), "name"), nullptr);
}

}  // namespace
}  // namespace wombly
