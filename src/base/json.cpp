#include "base/json.hpp"

#include <nlohmann/json.hpp>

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

std::optional<Json> ParseJson(std::string_view text) {
  const std::string valid = ToValidUtf8(text);
  Json value = Json::parse(valid, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

Json ParseObjectPrefix(std::string_view text) {
  Json result = Json::object();
  std::string key;
  bool isObject = false;
  // The callback sees each finished value; depth 1 values are the top-level members.
  const auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 0 && event == Json::parse_event_t::object_start) isObject = true;
    if (!isObject) return false;  // not an object: nothing to keep, stop early
    if (depth == 1 && event == Json::parse_event_t::key) {
      key = parsed.get<std::string>();
    } else if (depth == 1 && (event == Json::parse_event_t::value)) {
      result[key] = parsed;
    } else if (depth == 1 && (event == Json::parse_event_t::object_end ||
                              event == Json::parse_event_t::array_end)) {
      // A container member ends at depth 1 (its start was reported at depth 1 too).
      result[key] = parsed;
    }
    return true;
  };
  const std::string valid = ToValidUtf8(text);
  try {
    [[maybe_unused]] const Json whole = Json::parse(valid, keep, true, false);
  } catch (const Json::exception&) {
    // The members completed before the fault are already in result.
  }
  return result;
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
