#include "base/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quv {
namespace {

std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"a":)";
  return s + "1" + std::string(depth, '}');
}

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

  // The last complete one of a repeated member counts, not a later one cut short.
  const Json repeated = ParseObjectPrefix(R"({"a":1,"b":2,"a":{"x":[1,)");
  EXPECT_EQ(repeated, Json::parse(R"({"a":1,"b":2})"));

  EXPECT_TRUE(ParseObjectPrefix("[1,2]").empty());
  EXPECT_TRUE(ParseObjectPrefix(std::string_view("\x00\x01garbage", 9)).empty());
  EXPECT_TRUE(ParseObjectPrefix("").empty());
}

TEST(Json, NestingBeyondTheLimitIsRefused) {
  for (const auto& nested : {arrays, objects}) {
    const auto atLimit = ParseJson(nested(kMaxJsonDepth));
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_EQ(WireEncode(OrderedJson(*atLimit)), nested(kMaxJsonDepth));
    EXPECT_FALSE(ParseJson(nested(kMaxJsonDepth + 1)).has_value());
    EXPECT_FALSE(ParseJson(nested(100000)).has_value());

    // The prefix reader keeps the members before the one that nests too deep, and reads no
    // further.
    const Json prefix = ParseObjectPrefix(R"({"a":1,"ok":)" + nested(kMaxJsonDepth - 1) +
                                          R"(,"deep":)" + nested(100000) + R"(,"b":2})");
    EXPECT_EQ(prefix.size(), 2u);
    EXPECT_EQ(JsonInt(prefix, "a"), 1);
    EXPECT_TRUE(prefix.contains("ok"));
    EXPECT_TRUE(ParseObjectPrefix(nested(100000)).empty());
  }
  EXPECT_TRUE(ParseObjectPrefix(std::string(100000, '[')).empty());
}

TEST(Json, ALeftOutMemberIsCheckedButNotBuilt) {
  const auto j = ParseJson(
      R"({"a":1,"xray":{"big":[1,{"xray":2}]},"b":[{"xray":3}],"xray":"again","c":{}})", "xray");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(*j, Json::parse(R"({"a":1,"b":[{"xray":3}],"c":{}})"));  // only the top level's
  EXPECT_EQ(*ParseJson(R"({"xray":null})", "xray"), Json::object());
  EXPECT_EQ(*ParseJson(R"([{"xray":1}])", "xray"), Json::parse(R"([{"xray":1}])"));
  // Left out, but still part of the text: it must be well-formed and within the nesting limit.
  for (const std::string& bad :
       {std::string(R"({"xray":{"a":[1,}})"), std::string(R"({"xray":tru})"),
        R"({"a":1,"xray":)" + arrays(kMaxJsonDepth) + "}"})
    EXPECT_FALSE(ParseJson(bad, "xray").has_value()) << bad;
  EXPECT_TRUE(ParseJson(R"({"a":1,"xray":)" + arrays(kMaxJsonDepth - 1) + "}", "xray").has_value());
}

TEST(Json, ReadsManyContainersInOnePass) {
  // The library's callback reader re-scans the parent container at every closing brace: on a
  // text like this one it would run for minutes (and for hours at 4 MiB).
  std::string text = R"({"n":[)";
  std::size_t count = 1;
  for (; text.size() < (1u << 20); ++count) text += "{},";
  text += R"({}],"m":[[]]})";
  const auto j = ParseJson(text, "m");
  ASSERT_TRUE(j.has_value());
  ASSERT_EQ(j->size(), 1u);
  EXPECT_EQ(j->at("n").size(), count);
  EXPECT_TRUE(j->at("n").back().empty());
  text.resize(text.size() - 12);  // cut inside the last object of "n"
  EXPECT_TRUE(ParseObjectPrefix(text).empty());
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
