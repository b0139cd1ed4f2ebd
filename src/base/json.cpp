#include "base/json.hpp"

#include <nlohmann/json.hpp>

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

namespace {

// Builds the tree from the parser's events (the library's SAX interface) with constant work per
// event. The library's callback form of parse is no use here: it re-scans the parent container
// at every closing brace, which is quadratic in the number of containers. The parser itself keeps
// its state on the heap; the depth limit is what keeps every later walk of the tree shallow.
//
// Members of a top-level object are built aside and moved in once complete, so after a failure
// root holds exactly the members completed before it.
class TreeReader {
 public:
  explicit TreeReader(std::optional<std::string_view> leaveOut) : leaveOut_(leaveOut) {}

  Json root;

  bool null() { return value(Json(nullptr)); }
  bool boolean(bool v) { return value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return value(Json(v)); }
  bool string(std::string& v) { return value(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // not produced by JSON text
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (skipping_) return true;
    if (depth_ == 1) {  // a member of the top-level object
      skipping_ = leaveOut_ && k == *leaveOut_;
      member_ = std::move(k);
    } else {
      key_ = std::move(k);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool value(Json v) {
    if (skipping_) {
      skipping_ = skippedOpen_ > 0;  // a scalar member left out ends here
      return true;
    }
    place(std::move(v));
    return true;
  }

  bool open(Json::value_t type) {
    if (depth_ == kMaxJsonDepth) return false;
    ++depth_;
    if (skipping_) {
      ++skippedOpen_;
      return true;
    }
    open_.push_back(place(Json(type)));
    return true;
  }

  bool close() {
    --depth_;
    if (skipping_) {
      skipping_ = --skippedOpen_ > 0;
      return true;
    }
    open_.pop_back();
    if (open_.size() == 1 && pending_) commit();
    return true;
  }

  // Puts a new value where the parser is and returns where it now lives.
  Json* place(Json v) {
    if (open_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *open_.back();
    if (open_.size() == 1 && top.is_object()) {
      memberValue_ = std::move(v);
      pending_ = true;
      if (!memberValue_.is_structured()) commit();
      return &memberValue_;
    }
    if (top.is_object()) {
      Json& slot = top[key_];
      slot = std::move(v);
      return &slot;
    }
    top.push_back(std::move(v));
    return &top.back();
  }

  void commit() {
    root[member_] = std::move(memberValue_);
    pending_ = false;
  }

  std::optional<std::string_view> leaveOut_;
  std::vector<Json*> open_;  // the containers being built, outermost first
  std::size_t depth_ = 0;    // containers open in the text, left-out ones included
  std::string key_;          // the key of the next value inside a nested object
  std::string member_;       // the key of the top-level member being read
  Json memberValue_;
  bool pending_ = false;         // memberValue_ is a container still being built
  bool skipping_ = false;        // inside a member that is left out
  std::size_t skippedOpen_ = 0;  // containers open inside it
};

// Runs the reader over text; true when the whole text was one well-formed value within limits.
bool read(std::string_view text, TreeReader& reader) {
  const std::string valid = ToValidUtf8(text);
  try {
    return Json::sax_parse(valid, &reader, Json::input_format_t::json, true);
  } catch (const Json::exception&) {
    return false;  // what reader built so far stands; callers decide what it is worth
  }
}

}  // namespace

std::optional<Json> ParseJson(std::string_view text, std::optional<std::string_view> leaveOut) {
  TreeReader reader(leaveOut);
  if (!read(text, reader)) return std::nullopt;
  return std::move(reader.root);
}

Json ParseObjectPrefix(std::string_view text) {
  TreeReader reader(std::nullopt);
  read(text, reader);
  if (!reader.root.is_object()) return Json::object();
  return std::move(reader.root);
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
