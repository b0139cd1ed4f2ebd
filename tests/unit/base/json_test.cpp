#include "base/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quv {
namespace {

TEST(Json, WireEncoderEscapesHtmlOnlyInsideStrings) {
  OrderedJson v = OrderedJson::object();
  v["b"] = "<a href=\"x\">&</a>";
  v["a"] = OrderedJson::array({1, 2});
  EXPECT_EQ(WireEncode(v), R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":[1,2]})");
  EXPECT_EQ(WireEncode(v, {.indent = -1, .escapeHtml = false}),
            R"({"b":"<a href=\"x\">&</a>","a":[1,2]})");
}

TEST(Json, WireEncoderIndentsWithoutTrailingBreak) {
  OrderedJson v = OrderedJson::object();
  v["list"] = OrderedJson::array();
  v["map"] = OrderedJson::object();
  v["n"] = -9007199254740993LL;  // beyond a double's exact range
  EXPECT_EQ(WireEncode(v, {.indent = 2}),
            "{\n  \"list\": [],\n  \"map\": {},\n  \"n\": -9007199254740993\n}");
  EXPECT_EQ(WireEncode(OrderedJson::object(), {.indent = 2}), "{}");
}

TEST(Json, WireEncoderReplacesBrokenUtf8) {
  OrderedJson v = OrderedJson::object();
  v["s"] = std::string("a\xFF") + "b";
  EXPECT_EQ(WireEncode(v),
            "{\"s\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(Json, ParseNeverThrows) {
  EXPECT_FALSE(ParseJson("{").has_value());
  EXPECT_FALSE(ParseJson("").has_value());
  EXPECT_FALSE(ParseJson("{} trailing").has_value());
  const auto v = ParseJson("{\"s\":\"a\xFF\"}");  // broken byte inside a string
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(JsonString(*v, "s"), "a\xEF\xBF\xBD");
}

TEST(Json, ObjectPrefixKeepsMembersCompletedBeforeTheDamage) {
  const Json j = ParseObjectPrefix(R"({"a":1,"b":{"c":[1,2]},"d":[3],"e":"tru)");
  EXPECT_EQ(j.size(), 3u);
  EXPECT_EQ(JsonInt(j, "a"), 1);
  EXPECT_EQ(j.at("b").at("c").size(), 2u);
  EXPECT_EQ(j.at("d").at(0).get<int>(), 3);

  // A member cut inside a nested value is dropped whole.
  const Json cut = ParseObjectPrefix(R"({"a":"x","list":[1,2,)");
  EXPECT_EQ(cut.size(), 1u);
  EXPECT_EQ(JsonString(cut, "a"), "x");

  EXPECT_TRUE(ParseObjectPrefix("[1,2]").empty());
  EXPECT_TRUE(ParseObjectPrefix(std::string_view("\x00\x01garbage", 9)).empty());
  EXPECT_TRUE(ParseObjectPrefix("").empty());
}

TEST(Json, TypedAccessTreatsWrongTypesAsMissing) {
  const Json j = *ParseJson(R"({"s":1,"b":"true","i":1.0,"big":18446744073709551615,"ok":7})");
  EXPECT_EQ(JsonString(j, "s"), std::nullopt);
  EXPECT_EQ(JsonBool(j, "b"), std::nullopt);
  EXPECT_EQ(JsonInt(j, "i"), std::nullopt);
  EXPECT_EQ(JsonInt(j, "big"), std::nullopt);
  EXPECT_EQ(JsonInt(j, "ok"), 7);
  EXPECT_EQ(JsonInt(j, "missing"), std::nullopt);
}

}  // namespace
}  // namespace quv
