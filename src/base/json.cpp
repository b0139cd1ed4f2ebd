#include "base/json.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <vector>

#include "base/text.hpp"

namespace quv {

std::string WireEncode(const OrderedJson& value, WireStyle style) {
  std::string text = value.dump(style.indent, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!style.escapeHtml) return text;
  // <, > and & never occur in JSON syntax outside strings, so replacing them everywhere
  // escapes exactly the characters inside strings.
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

// The reader is our own rather than the library's SAX parser: passing over a value without
// building it is most of the work on a large answer, and the library's lexer copies every string
// and key into a buffer and converts every number on the way. Here a value that is passed over is
// only checked (strings scanned for quotes, escapes and control bytes; a number's magnitude
// reckoned from its digits, not converted), and the text needs no repaired copy first. On 4 MiB
// texts the library's SAX parser with handlers that do nothing took 7 (empty objects) to 20 (a
// configuration) times as long as this reader passing over the whole text.

namespace {

// Bytes that a string runs on over without a closer look: not the quote, the backslash or a
// control character.
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 256; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at pos (just after the "u"); -1 when they are not.
int hexQuad(std::string_view s, std::size_t pos) {
  if (pos > s.size() || s.size() - pos < 4) return -1;
  int v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int h = hexValue(s[pos + i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

}  // namespace

JsonReader::JsonReader(std::string_view text) : text_(text) {
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

// White space is passed over; '\0' stands for the end, as a NUL byte ends the library's reading.
char JsonReader::peekByte() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
    ++pos_;
  }
  return '\0';
}

bool JsonReader::fail() {
  failed_ = true;
  return false;
}

bool JsonReader::open(bool object) {
  if (depth_ >= kMaxJsonDepth) return fail();
  const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
  if (object)
    objects_[depth_ / 64] |= bit;
  else
    objects_[depth_ / 64] &= ~bit;
  ++depth_;
  ++pos_;
  first_ = true;
  return true;
}

void JsonReader::valueDone() {
  first_ = false;
  if (depth_ == 0) done_ = true;
}

JsonReader::Type JsonReader::Peek() {
  if (failed_) return Type::None;
  switch (peekByte()) {
    case '{': return Type::Object;
    case '[': return Type::Array;
    case '"': return Type::String;
    case 't':
    case 'f': return Type::Bool;
    case 'n': return Type::Null;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return Type::Number;
    default: return Type::None;
  }
}

bool JsonReader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return fail();
  pos_ += word.size();
  return true;
}

// Steps over the string that starts at pos_. Its bytes need no check of their UTF-8: a broken
// sequence reads as U+FFFD, never as an error.
bool JsonReader::skipString() {
  std::size_t pos = pos_ + 1;
  const std::size_t size = text_.size();
  for (;;) {
    while (pos < size && kPlain[static_cast<unsigned char>(text_[pos])]) ++pos;
    if (pos >= size) return fail();
    const char c = text_[pos];
    if (c == '"') break;
    if (c != '\\' || pos + 1 >= size) return fail();
    switch (text_[pos + 1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': pos += 2; break;
      case 'u': {
        const int unit = hexQuad(text_, pos + 2);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return fail();
        pos += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate is followed by an escaped low one.
          if (size - pos < 2 || text_[pos] != '\\' || text_[pos + 1] != 'u') return fail();
          const int low = hexQuad(text_, pos + 2);
          if (low < 0xDC00 || low > 0xDFFF) return fail();
          pos += 6;
        }
        break;
      }
      default: return fail();
    }
  }
  pos_ = pos + 1;
  return true;
}

// Reads the string that starts at pos_ into out. It is checked first, which also gives its length:
// a long string is then built without growing.
bool JsonReader::readString(std::string& out) {
  const std::size_t open = pos_;
  if (!skipString()) return false;
  const std::string_view raw = text_.substr(open + 1, pos_ - open - 2);
  out.clear();
  out.reserve(raw.size());
  for (std::size_t pos = 0;;) {
    const std::size_t escape = raw.find('\\', pos);
    out.append(raw.substr(pos, escape - pos));
    if (escape == std::string_view::npos) break;
    const char e = raw[escape + 1];
    pos = escape + 2;
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        char32_t rune = static_cast<char32_t>(hexQuad(raw, pos));
        pos += 4;
        if (rune >= 0xD800 && rune <= 0xDBFF) {  // checked above: an escaped low one follows
          rune = 0x10000 + ((rune - 0xD800) << 10) + (hexQuad(raw, pos + 2) - 0xDC00);
          pos += 6;
        }
        AppendUtf8(out, rune);
        break;
      }
      default: out += e;  // the quote, the backslash or the slash
    }
  }
  // What an escape writes is whole UTF-8 that starts with no continuation byte, so repairing the
  // result equals repairing the bytes as written.
  if (!ValidUtf8(out)) out = ToValidUtf8(out);
  return true;
}

// A string without escapes and with valid UTF-8 is viewed where it stands; others are decoded
// into scratch_.
bool JsonReader::stringView(std::string_view& out) {
  const std::size_t start = pos_ + 1;
  std::size_t pos = start;
  while (pos < text_.size() && kPlain[static_cast<unsigned char>(text_[pos])]) ++pos;
  if (pos < text_.size() && text_[pos] == '"' && ValidUtf8(text_.substr(start, pos - start))) {
    out = text_.substr(start, pos - start);
    pos_ = pos + 1;
    return true;
  }
  if (!readString(scratch_)) return false;
  out = scratch_;
  return true;
}

// Reads the number at pos_ by the library's grammar and its choice of type: an integer is held as
// unsigned when not negative, as signed when negative, and as a double beyond 64 bits. A number
// beyond the double range is an error, as the library's parser makes it. With value false the
// number is only checked: its magnitude is reckoned from its digits and exponent, and converted
// only on the edge of the range.
bool JsonReader::scanNumber(Number& out, bool value) {
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  const auto digitAt = [&](std::size_t i) { return i < size && isDigit(text_[i]); };
  std::size_t pos = pos_;
  const bool negative = text_[pos] == '-';
  if (negative) ++pos;
  if (!digitAt(pos)) return fail();
  const std::size_t intStart = pos;
  if (text_[pos] == '0') {
    ++pos;
  } else {
    while (digitAt(pos)) ++pos;
  }
  const std::size_t intEnd = pos;
  bool isFloat = false;
  std::size_t fracStart = pos, fracEnd = pos;
  if (pos < size && text_[pos] == '.') {
    ++pos;
    if (!digitAt(pos)) return fail();
    fracStart = pos;
    while (digitAt(pos)) ++pos;
    fracEnd = pos;
    isFloat = true;
  }
  long long exponent = 0;
  if (pos < size && (text_[pos] == 'e' || text_[pos] == 'E')) {
    ++pos;
    bool down = false;
    if (pos < size && (text_[pos] == '+' || text_[pos] == '-')) down = text_[pos++] == '-';
    if (!digitAt(pos)) return fail();
    for (; digitAt(pos); ++pos)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text_[pos] - '0');
    if (down) exponent = -exponent;
    isFloat = true;
  }
  pos_ = pos;
  out.text = text_.substr(start, pos - start);
  const char* first = out.text.data();
  const char* last = first + out.text.size();
  if (!isFloat) {
    if (negative) {
      if (std::from_chars(first, last, out.i).ec == std::errc()) {
        out.kind = Number::Signed;
        return true;
      }
    } else if (std::from_chars(first, last, out.u).ec == std::errc()) {
      out.kind = Number::Unsigned;
      return true;
    }
  }
  out.kind = Number::Float;
  // The decimal exponent of the first digit that is not 0: the magnitude is below 10^(k+1).
  long long k = 0;
  std::size_t lead = intStart;
  while (lead < intEnd && text_[lead] == '0') ++lead;
  if (lead < intEnd) {
    k = static_cast<long long>(intEnd - lead) - 1;
  } else {
    lead = fracStart;
    while (lead < fracEnd && text_[lead] == '0') ++lead;
    if (lead == fracEnd) {  // zero, whatever its exponent
      out.d = negative ? -0.0 : 0.0;
      return true;
    }
    k = -static_cast<long long>(lead - fracStart) - 1;
  }
  k += exponent;
  if (k > 308) return fail();          // at least 10^309
  if (!value && k < 308) return true;  // below 10^308: finite
  if (std::from_chars(first, last, out.d).ec == std::errc()) return true;
  if (k > 0) return fail();       // beyond the largest double
  out.d = negative ? -0.0 : 0.0;  // too small: zero, as strtod makes it
  return true;
}

// Passes over one value, however deep, without recursion; the levels it opens count towards the
// nesting limit like any others.
bool JsonReader::skipValue() {
  const std::size_t base = depth_;
  Number number;
  for (;;) {
    // A value starts here; an empty container ends at once.
    switch (peekByte()) {
      case '{':
        if (!open(true)) return false;
        if (peekByte() == '}') {
          ++pos_;
          --depth_;
          break;
        }
        if (peekByte() != '"' || !skipString()) return fail();
        if (peekByte() != ':') return fail();
        ++pos_;
        continue;
      case '[':
        if (!open(false)) return false;
        if (peekByte() == ']') {
          ++pos_;
          --depth_;
          break;
        }
        continue;
      case '"':
        if (!skipString()) return false;
        break;
      case 't':
        if (!literal("true")) return false;
        break;
      case 'f':
        if (!literal("false")) return false;
        break;
      case 'n':
        if (!literal("null")) return false;
        break;
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!scanNumber(number, false)) return false;
        break;
      default: return fail();
    }
    // A value ended: close the containers it ends and find where the next value starts.
    for (;;) {
      if (depth_ == base) {
        valueDone();
        return true;
      }
      const bool object = (objects_[(depth_ - 1) / 64] >> ((depth_ - 1) % 64)) & 1;
      const char c = peekByte();
      if (c == (object ? '}' : ']')) {
        ++pos_;
        --depth_;
        continue;
      }
      if (c != ',') return fail();
      ++pos_;
      if (object) {
        if (peekByte() != '"' || !skipString()) return fail();
        if (peekByte() != ':') return fail();
        ++pos_;
      }
      break;
    }
  }
}

void JsonReader::Skip() {
  if (!failed_) skipValue();
}

std::string_view JsonReader::Raw() {
  if (failed_) return {};
  peekByte();
  const std::size_t start = pos_;
  if (!skipValue()) return {};
  return text_.substr(start, pos_ - start);
}

std::optional<std::string> JsonReader::String() {
  if (Peek() != Type::String) {
    Skip();
    return std::nullopt;
  }
  std::string out;
  if (!readString(out)) return std::nullopt;
  valueDone();
  return out;
}

std::optional<bool> JsonReader::Bool() {
  if (Peek() != Type::Bool) {
    Skip();
    return std::nullopt;
  }
  const bool v = text_[pos_] == 't';
  if (!literal(v ? "true" : "false")) return std::nullopt;
  valueDone();
  return v;
}

std::optional<JsonReader::Number> JsonReader::Num() {
  if (Peek() != Type::Number) {
    Skip();
    return std::nullopt;
  }
  Number n;
  if (!scanNumber(n, true)) return std::nullopt;
  valueDone();
  return n;
}

std::optional<std::int64_t> JsonReader::Int() {
  const auto n = Num();
  if (!n) return std::nullopt;
  if (n->kind == Number::Signed) return n->i;
  if (n->kind == Number::Unsigned && n->u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(n->u);
  return std::nullopt;
}

std::optional<double> JsonReader::Double() {
  const auto n = Num();
  if (!n) return std::nullopt;
  switch (n->kind) {
    case Number::Signed: return static_cast<double>(n->i);
    case Number::Unsigned: return static_cast<double>(n->u);
    case Number::Float: return n->d;
  }
  return std::nullopt;
}

bool JsonReader::BeginObject() {
  if (Peek() != Type::Object) return false;
  return open(true);
}

bool JsonReader::BeginArray() {
  if (Peek() != Type::Array) return false;
  return open(false);
}

bool JsonReader::NextMember(std::string_view& key) {
  if (failed_) return false;
  char c = peekByte();
  if (c == '}') {
    ++pos_;
    --depth_;
    valueDone();
    return false;
  }
  if (!first_) {
    if (c != ',') return fail();
    ++pos_;
    c = peekByte();
  }
  if (c != '"' || !stringView(key)) return fail();
  if (peekByte() != ':') return fail();
  ++pos_;
  return true;
}

bool JsonReader::NextElement() {
  if (failed_) return false;
  const char c = peekByte();
  if (c == ']') {
    ++pos_;
    --depth_;
    valueDone();
    return false;
  }
  if (!first_) {
    if (c != ',') return fail();
    ++pos_;
  }
  return true;
}

bool JsonReader::Finish() {
  if (failed_ || !done_) return false;
  return peekByte() == '\0' || fail();
}

std::optional<Json> ParseJson(std::string_view text, JsonTreeOptions options) {
  JsonReader reader(text);
  Json root;
  std::vector<Json*> open;  // the containers being built, outermost first
  std::string key;          // the key of the next value inside an object
  std::string_view nextKey;
  // Puts a new value where the reader is and returns where it now lives.
  const auto place = [&](Json v) -> Json* {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *open.back();
    if (top.is_object()) {
      Json& slot = top[key];
      slot = std::move(v);
      return &slot;
    }
    top.push_back(std::move(v));
    return &top.back();
  };
  for (;;) {
    // A value starts here.
    switch (reader.Peek()) {
      case JsonReader::Type::Object:
        reader.BeginObject();
        open.push_back(place(Json::object()));
        break;
      case JsonReader::Type::Array:
        reader.BeginArray();
        open.push_back(place(Json::array()));
        break;
      case JsonReader::Type::String: {
        auto s = reader.String();
        if (!s) return std::nullopt;
        place(Json(std::move(*s)));
        break;
      }
      case JsonReader::Type::Bool: {
        const auto b = reader.Bool();
        if (!b) return std::nullopt;
        place(Json(*b));
        break;
      }
      case JsonReader::Type::Null:
        reader.Skip();
        place(Json(nullptr));
        break;
      case JsonReader::Type::Number: {
        const auto n = reader.Num();
        if (!n) return std::nullopt;
        switch (n->kind) {
          case JsonReader::Number::Signed: place(Json(n->i)); break;
          case JsonReader::Number::Unsigned: place(Json(n->u)); break;
          case JsonReader::Number::Float:
            place(options.floatValue ? options.floatValue(n->text) : Json(n->d));
            break;
        }
        break;
      }
      case JsonReader::Type::None: return std::nullopt;
    }
    if (reader.Failed()) return std::nullopt;
    // Find the next value: close the containers that end here.
    for (;;) {
      if (open.empty()) {
        if (options.wholeText && !reader.Finish()) return std::nullopt;
        return root;
      }
      const bool more =
          open.back()->is_object() ? reader.NextMember(nextKey) : reader.NextElement();
      if (reader.Failed()) return std::nullopt;
      if (more) {
        if (open.back()->is_object()) key = nextKey;
        break;
      }
      open.pop_back();
    }
  }
}

const Json* JsonMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string JsonText(const Json& object, std::string_view key) {
  return JsonString(object, key).value_or("");
}

std::optional<std::string> JsonString(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> JsonBool(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::int64_t> JsonIntValue(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::int64_t> JsonInt(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return JsonIntValue(*it);
}

}  // namespace quv
