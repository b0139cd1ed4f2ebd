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

// The readers of outside input. Both read in one pass over the text and never throw. They read
// exactly the library parser's grammar (a leading UTF-8 byte order mark is passed over; a NUL
// byte where the next token would start ends the text; a number beyond the double range is an
// error), refuse nesting deeper than kMaxJsonDepth, and read invalid UTF-8 inside strings as
// U+FFFD.

// A pull reader for the readers that keep a few members of a large document: whatever they do not
// ask for is checked and passed over in the same pass without being built, so a reading costs
// time in proportion to the text and memory in proportion to what is kept. After the first error
// every call reads nothing and Failed() is true.
class JsonReader {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object, None };

  struct Number {
    enum Kind { Signed, Unsigned, Float } kind = Unsigned;  // as the library's tree holds it
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string_view text;  // as written
  };

  explicit JsonReader(std::string_view text);  // the text outlives the reader

  // The type of the next value, by its first byte; None at the end or a byte no value starts with.
  Type Peek();

  // Each of these consumes the next value, whatever its type: a value of another type is checked,
  // passed over, and read as nothing.
  std::optional<std::string> String();
  std::optional<bool> Bool();
  std::optional<Number> Num();
  std::optional<std::int64_t> Int();  // integral numbers within the signed 64-bit range
  std::optional<double> Double();     // any number
  void Skip();
  std::string_view Raw();  // the value's text exactly as written

  // Object(fn) calls fn(key) for each member and Array(fn) calls fn() for each element; fn
  // consumes the value with one call above. False when the value is of another type (it is then
  // passed over) or the reading failed inside it. key lives until the next call.
  template <typename F>
  bool Object(F&& member) {
    if (!BeginObject()) {
      Skip();
      return false;
    }
    std::string_view key;
    while (NextMember(key)) member(key);
    return !failed_;
  }
  template <typename F>
  bool Array(F&& element) {
    if (!BeginArray()) {
      Skip();
      return false;
    }
    while (NextElement()) element();
    return !failed_;
  }

  // The steps those two are made of. Begin* consume the opening bracket when the next value is
  // of that type and nothing otherwise; Next* are false at the container's end or an error.
  bool BeginObject();
  bool NextMember(std::string_view& key);
  bool BeginArray();
  bool NextElement();

  // True when one whole value was read without error and nothing but white space follows it.
  bool Finish();
  bool Failed() const { return failed_; }

 private:
  char peekByte();
  bool fail();
  bool open(bool object);
  void valueDone();
  bool skipValue();
  bool skipString();
  bool readString(std::string& out);
  bool stringView(std::string_view& out);
  bool scanNumber(Number& out, bool value);
  bool literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  bool failed_ = false;
  bool first_ = false;  // just after an opening bracket: no comma before the next member
  bool done_ = false;   // the top-level value is complete
  std::uint64_t objects_[(kMaxJsonDepth + 64) / 64] = {};  // per open level: an object?
  std::string scratch_;                                    // a key that needed decoding
};

struct JsonTreeOptions {
  // False: the first value is read and whatever follows it is ignored.
  bool wholeText = true;
  // How a number with a fraction or an exponent (or an integer beyond 64 bits) is held, given its
  // text as written; by default as its double.
  Json (*floatValue)(std::string_view written) = nullptr;
};

// Builds the tree of one JSON text with JsonReader; nothing on any error.
std::optional<Json> ParseJson(std::string_view text, JsonTreeOptions options = {});

// Typed member access where a wrong type counts as missing.
const Json* JsonMember(const Json& object, std::string_view key);  // nothing when not an object
std::optional<std::string> JsonString(const Json& object, std::string_view key);
std::string JsonText(const Json& object, std::string_view key);  // empty unless a string
std::optional<bool> JsonBool(const Json& object, std::string_view key);
// Integral numbers only (1.0 and "1" are not), within the 64-bit signed range.
std::optional<std::int64_t> JsonInt(const Json& object, std::string_view key);
std::optional<std::int64_t> JsonIntValue(const Json& value);

}  // namespace quv
