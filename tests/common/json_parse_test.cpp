/*
 * Tests the depth-limited JSON parser: documents nested past 64 levels are discarded, a very deep
 * array bomb yields an error rather than a crash, also when it arrives inside an envelope, and an
 * ordered_json target keeps key order.
 */
#include "common/json_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/envelope.h"

namespace velmor {
namespace {

// Opening brackets, the inner text, then as many closing ones; nested(2, "1") is "[[1]]".
std::string nested(size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonParseLimited, RefusesDeepNestingWithoutBuildingIt) {
  struct Case {
    std::string text;
    bool accepted;
  } cases[] = {
      {nested(64, "1"), true},
      {nested(65, "1"), false},
      {"{\"a\":" + nested(63) + "}", true},
      {"{\"a\":" + nested(64) + "}", false},
      // Brackets inside strings are not nesting.
      {"[\"" + std::string(1000, '[') + "\"]", true},
      {"[1,", false},
  };
  // The object counts as a level: one object plus 63 arrays is 64 and parses, plus 64 arrays is 65
  // and is refused; "[1," is an ordinary syntax error.
  for (const auto& c : cases) {
    EXPECT_EQ(!json::parseLimited(c.text).is_discarded(), c.accepted) << c.text.substr(0, 80);
  }
}

TEST(JsonParseLimited, BombOfNestedArraysIsAnErrorNotACrash) {
  const std::string bomb = nested(300000);
  EXPECT_TRUE(json::parseLimited(bomb).is_discarded());
  auto env = proto::decodeEnvelope(R"({"kind":"webrtc-ice","payload":)" + bomb + "}");
  EXPECT_FALSE(env.ok());
}

TEST(JsonParseLimited, KeepsKeyOrderWhenAsked) {
  auto j = json::parseLimited<nlohmann::ordered_json>(R"({"b":1,"a":{"d":2,"c":3}})");
  EXPECT_EQ(j.dump(), R"({"b":1,"a":{"d":2,"c":3}})");
}

}  // namespace
}  // namespace velmor
