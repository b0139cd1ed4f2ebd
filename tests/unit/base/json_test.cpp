/*
 * Holds the JSON encoder, the tree parser and the pull reader to one set of rules. ParseJson
 * builds a tree and JsonReader walks the text value by value, and both are compared with
 * nlohmann's own parser on the same inputs. Broken UTF-8 is repaired rather than refused, while
 * bad syntax, numbers out of range and excessive nesting fail without an exception. With
 * JsonReader a failure sticks, so callers read first and ask Finish at the end whether the whole
 * text was sound.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <vector>

#include "base/text.hpp"

namespace quv {
namespace {

// A depth of 2 gives "[[]]", so the innermost array is empty and still counts as a level.
std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A depth of 2 gives {"a":{"a":1}}. The innermost value is a number, which adds no level of its
// own.
std::string objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"a":)";
  return s + "1" + std::string(depth, '}');
}

TEST(Json, WireEncoderEscapesHtmlOnlyInsideStrings) {
  OrderedJson v = OrderedJson::object();
  v["b"] = "<a href=\"x\">&</a>";
  // Inserted after "b" and expected after it in the output, so members keep their insertion order
  // instead of being sorted.
  v["a"] = OrderedJson::array({1, 2});
  EXPECT_EQ(WireEncode(v), R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":[1,2]})");
  EXPECT_EQ(WireEncode(v, {.indent = -1, .escapeHtml = false}),
            R"({"b":"<a href=\"x\">&</a>","a":[1,2]})");
}

TEST(Json, WireEncoderIndentsWithoutTrailingBreak) {
  OrderedJson v = OrderedJson::object();
  v["list"] = OrderedJson::array();
  v["map"] = OrderedJson::object();
  // This is 2^53 + 1 negated; a detour through a double would end in 2 instead of 3.
  v["n"] = -9007199254740993LL;  // beyond a double's exact range
  EXPECT_EQ(WireEncode(v, {.indent = 2}),
            "{\n  \"list\": [],\n  \"map\": {},\n  \"n\": -9007199254740993\n}");
  EXPECT_EQ(WireEncode(OrderedJson::object(), {.indent = 2}), "{}");
}

TEST(Json, WireEncoderReplacesBrokenUtf8) {
  OrderedJson v = OrderedJson::object();
  v["s"] = std::string("a\xFF") + "b";
  // The broken byte becomes U+FFFD, three bytes in UTF-8. The literal is split so that the
  // following b is not taken into the last hex escape.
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

// The tree as the library's own parser builds it from the repaired text, with the kind of every
// number shown: the reader must agree on what is JSON and on what it holds.
std::string typed(const Json& j) {
  std::string out;
  switch (j.type()) {
    case Json::value_t::object:
      for (const auto& [k, v] : j.items()) out += k + ":" + typed(v) + ",";
      return "{" + out + "}";
    case Json::value_t::array:
      for (const Json& v : j) out += typed(v) + ",";
      return "[" + out + "]";
    // The prefix keeps apart numbers that could print alike, so a reader that stored 1 as signed
    // would give "i1" instead of "u1" and fail the comparison.
    case Json::value_t::number_unsigned: return "u" + j.dump();
    case Json::value_t::number_integer: return "i" + j.dump();
    case Json::value_t::number_float:
      // 0.0 and -0.0 compare equal as doubles, so the sign bit is written out separately.
      return "f" + j.dump() + (std::signbit(j.get<double>()) ? "-" : "");
    default: return j.dump();
  }
}

std::optional<std::string> library(std::string_view text) {
  // The text is repaired first because the library refuses broken UTF-8, whereas ParseJson accepts
  // it. Asking accept before parse keeps a refusal from becoming an exception.
  const std::string valid = ToValidUtf8(text);
  if (!Json::accept(valid)) return std::nullopt;
  return typed(Json::parse(valid));
}

TEST(Json, ReadsTheLibraryParsersGrammar) {
  using namespace std::string_literals;
  // clang-format off
  const std::string cases[] = {
      // structure and white space
      "{}", " [ ] ", "[1,]", "[,1]", "{,}", R"({"a":1,})", R"({"a" 1})", R"({"a":1 "b":2})",
      R"({1:2})", "[1] x", "[1]\t\r\n ", "[1]]", "", "  ", "{", R"({"a":{"b":[{}]}})",
      R"({"a":1,"a":{"x":2}})",
      // a byte order mark at the start only; a NUL byte ends the text where a token would start
      "\xEF\xBB\xBF[1]", "\xEF\xBB[1]", " \xEF\xBB\xBF[1]", "[1]\0garbage"s, "[1\0]"s,
      "[\"a\0\"]"s,
      // literals
      "true", "tru", "truex", "[nul]", "[null ]", "False",
      // numbers and their kinds
      "[0,-0,0.0,-0.0,1E+2,1e-2,0.1e-2,-12]", "18446744073709551615", "18446744073709551616",
      "-9223372036854775808", "-9223372036854775809", "01", "-", "1.", "1e", "1e+", ".5", "+1",
      "-a", "1.5.3", "[1e400]", "[-1e400]", "[1e-400]", "[-1e-400]", "[1e-310]",
      "[1.7976931348623157e308]", "[1.7976931348623159e308]", "[0e99999999999999999999]",
      "[0.0000001e314]", "[100e306]", "[17976931348623157e292]", "[" + std::string(400, '9') + "]",
      // strings: escapes, surrogates, control bytes, broken UTF-8
      R"(["\u00e9\ud83d\ude00\n\"\/\\\b\f\r\t"])", R"(["\ud800"])", R"(["\udc00"])",
      R"(["\ud800\u0041"])", R"(["\ud800\udbff"])", R"(["\x"])", R"(["\u12"])", R"(["\u12g4"])",
      "[\"\t\"]", "[\"\x7f\"]", "[\"a\xff\"]", "[\"\xe2\x82\"]", "[\"\xe2\\u0082\"]",
      "[\"\xf0\x9f\x98\\u00e9\xa9\"]", "[\xff]", "{\"k\xff\":1}", "[\"unterminated",
  };
  // clang-format on
  for (const std::string& text : cases) {
    // The number cases sit on the edges. 18446744073709551615 still fits 64 unsigned bits and one
    // more becomes a float. 1e400 is refused while 1e-400 becomes zero. 17976931348623157e292 is
    // the largest double, so its range cannot be judged from the written exponent alone.
    const auto mine = ParseJson(text);
    const auto theirs = library(text);
    EXPECT_EQ(mine ? std::optional(typed(*mine)) : std::nullopt, theirs) << text;
    // Skip builds no tree but must reach the same verdict. It passes one value, so Finish also has
    // to catch what follows, such as the x in "[1] x".
    JsonReader reader(text);
    reader.Skip();
    EXPECT_EQ(reader.Finish(), theirs.has_value()) << text;
  }
}

TEST(Json, NestingBeyondTheLimitIsRefused) {
  for (const auto& nested : {arrays, objects}) {
    const auto atLimit = ParseJson(nested(kMaxJsonDepth));
    ASSERT_TRUE(atLimit.has_value());
    // The compact encoder adds no white space, so the round trip must give back the very same
    // text.
    EXPECT_EQ(WireEncode(OrderedJson(*atLimit)), nested(kMaxJsonDepth));
    EXPECT_FALSE(ParseJson(nested(kMaxJsonDepth + 1)).has_value());
    // Far beyond the limit, where recursion without a bound could exhaust the stack.
    EXPECT_FALSE(ParseJson(nested(100000)).has_value());

    // Levels passed over count like the others; the members before the one that nests too deep
    // are read, and nothing after it.
    const std::string text = R"({"a":1,"ok":)" + nested(kMaxJsonDepth - 1) + R"(,"deep":)" +
                             nested(kMaxJsonDepth) + R"(,"b":2})";
    // The outer object is one level itself. The value of "ok" therefore ends exactly at the limit,
    // and that of "deep" goes one level past it.
    JsonReader reader(text);
    std::vector<std::string> read;
    EXPECT_FALSE(reader.Object([&](std::string_view key) {
      read.emplace_back(key);
      reader.Skip();
    }));
    // "deep" is listed because the callback gets the key before its value is read. The failure
    // then happens inside Skip, and "b" is never offered.
    EXPECT_EQ(read, (std::vector<std::string>{"a", "ok", "deep"}));
    EXPECT_TRUE(reader.Failed());
    EXPECT_FALSE(reader.Finish());
  }
  const std::string brackets100k(100000, '[');
  JsonReader brackets(brackets100k);
  brackets.Skip();
  EXPECT_FALSE(brackets.Finish());
}

TEST(Json, PullReaderPassesOverWhatIsNotAskedFor) {
  const std::string config = R"({ "outbounds" : [ {"port": 443.0, "mux": 1e3} ] })";
  const std::string text = R"({"n":[1,{"deep":[2,3]}],"s":"x","xray":  )" + config +
                           R"(  ,"i":-7,"big":18446744073709551615,"f":1.5,"b":false,"z":null})";
  JsonReader r(text);
  std::map<std::string, std::string> got;
  ASSERT_TRUE(r.Object([&](std::string_view key) {
    const std::string k(key);
    // Each member's value is read by one getter. A getter that meets another type returns nothing
    // but still moves past the whole value, here a nested array, or the next key would not be
    // found.
    if (k == "n") got[k] = r.String().value_or("wrong type");
    if (k == "s") got[k] = r.Int() ? "int" : "wrong type";
    // Raw leaves out the spaces around the value and keeps those inside it, along with spellings
    // such as 443.0 and 1e3 that a parsed number would lose.
    if (k == "xray") got[k] = r.Raw();
    if (k == "i") got[k] = std::to_string(r.Int().value_or(0));
    // The value is 2^64 - 1, above the int64 maximum of 9223372036854775807, and is reported as
    // missing rather than wrapped to -1.
    if (k == "big") got[k] = r.Int() ? "int" : "beyond int64";
    if (k == "f") got[k] = std::to_string(r.Double().value_or(0));
    if (k == "b") got[k] = r.Bool().value_or(true) ? "true" : "false";
    if (k == "z") got[k] = r.Bool() ? "bool" : "wrong type";
  }));
  EXPECT_TRUE(r.Finish());
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"n", "wrong type"},
                                                     {"s", "wrong type"},
                                                     {"xray", config},  // as written
                                                     {"i", "-7"},
                                                     {"big", "beyond int64"},
                                                     {"f", "1.500000"},
                                                     {"b", "false"},
                                                     {"z", "wrong type"}}));

  // What is passed over is still checked: a damage in it fails the reading.
  for (const std::string bad :
       {R"({"xray":{"a":[1,}},"b":1})", R"({"xray":tru,"b":1})", R"({"xray":[1e999],"b":1})",
        R"({"xray":"\ud800","b":1})", R"({"xray":{"a" 1},"b":1})"}) {
    JsonReader reader(bad);
    int members = 0;
    reader.Object([&](std::string_view) {
      ++members;
      reader.Skip();
    });
    // Only "xray" is offered: the damage inside its value stops the walk before "b".
    EXPECT_EQ(members, 1) << bad;
    EXPECT_FALSE(reader.Finish()) << bad;
  }
  // Keys are read decoded.
  JsonReader escaped(R"({"x\u0072ay":1})");
  std::string key;
  escaped.Object([&](std::string_view k) {
    key = k;
    escaped.Skip();
  });
  EXPECT_EQ(key, "xray");
}

TEST(Json, TypedAccessTreatsWrongTypesAsMissing) {
  const Json j = *ParseJson(R"({"s":1,"b":"true","i":1.0,"big":18446744073709551615,"ok":7})");
  EXPECT_EQ(JsonString(j, "s"), std::nullopt);
  EXPECT_EQ(JsonBool(j, "b"), std::nullopt);
  // 1.0 is stored as a float, so it is no integer here even though its value is whole.
  EXPECT_EQ(JsonInt(j, "i"), std::nullopt);
  EXPECT_EQ(JsonInt(j, "big"), std::nullopt);
  EXPECT_EQ(JsonInt(j, "ok"), 7);
  EXPECT_EQ(JsonInt(j, "missing"), std::nullopt);
}

}  // namespace
}  // namespace quv
