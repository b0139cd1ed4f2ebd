// JSON helpers shared by every wire and file record.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quv {

using Json = nlohmann::json;                 // read side: generic values
using OrderedJson = nlohmann::ordered_json;  // write side: members in the order they are set

// The deepest nesting of arrays and objects any reader accepts. Copies, dumps and comparisons of
// a tree recurse once per level, so a deeper tree from outside input could exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 256;

struct WireStyle {
  int indent = -1;         // -1: compact; n: n spaces per level, no prefix
  bool escapeHtml = true;  // write <, >, & as \u003c, \u003e, \u0026
};

// The one encoder of the program's wire and file conventions. Invalid UTF-8 in strings is
// replaced by U+FFFD rather than refused; there is no line break after the last brace.
std::string WireEncode(const OrderedJson& value, WireStyle style = {});

// The readers below build the tree in one pass over the text (no step re-reads what was built,
// so a large text costs in proportion to its size) and refuse nesting deeper than kMaxJsonDepth.
// Invalid UTF-8 inside strings is replaced by U+FFFD first. They never throw.

// Strict parse of one JSON text; nothing on any error. When leaveOut is given, the top-level
// member of that name (every one, when repeated) is read and checked like the rest but not put
// into the tree: for a large member whose text the caller takes as written.
std::optional<Json> ParseJson(std::string_view text,
                              std::optional<std::string_view> leaveOut = std::nullopt);

// Reads what can be read of a JSON object: the top-level members that were complete before a
// syntax error, truncation or too deep a nesting; nothing after that. An empty object when the
// text is not an object at all.
Json ParseObjectPrefix(std::string_view text);

// Typed member access where a wrong type counts as missing.
std::optional<std::string> JsonString(const Json& object, std::string_view key);
std::optional<bool> JsonBool(const Json& object, std::string_view key);
// Integral numbers only (1.0 and "1" are not), within the 64-bit signed range.
std::optional<std::int64_t> JsonInt(const Json& object, std::string_view key);
std::optional<std::int64_t> JsonIntValue(const Json& value);

}  // namespace quv
