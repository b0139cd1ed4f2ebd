// Any bytes: the readers of outside input accept exactly what the library's own parser accepts
// from the text with its broken UTF-8 repaired, within the nesting limit, and build the same tree
// with the same kind of number at every place.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/text.hpp"

namespace {

using quv::Json;

// Counts the nesting of what the library reads, without building it.
struct Depth {
  std::size_t now = 0, most = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool key(std::string&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return --now, true; }
  bool end_array() { return --now, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
  bool open() {
    most = std::max(most, ++now);
    return true;
  }
};

bool libraryReads(const std::string& text, bool wholeText) {
  Depth depth;
  try {
    return Json::sax_parse(text, &depth, Json::input_format_t::json, wholeText) &&
           depth.most <= quv::kMaxJsonDepth;
  } catch (const Json::exception&) {
    return false;
  }
}

// The tree written out with the kind of each number.
std::string typed(const Json& j) {
  std::string out;
  switch (j.type()) {
    case Json::value_t::object:
      for (const auto& [k, v] : j.items()) out += Json(k).dump() + ":" + typed(v) + ",";
      return "{" + out + "}";
    case Json::value_t::array:
      for (const Json& v : j) out += typed(v) + ",";
      return "[" + out + "]";
    case Json::value_t::number_unsigned: return "u" + j.dump();
    case Json::value_t::number_integer: return "i" + j.dump();
    case Json::value_t::number_float: return "f" + j.dump();
    default: return j.dump();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string repaired = quv::ToValidUtf8(text);
  for (const bool whole : {true, false}) {
    const bool theirs = libraryReads(repaired, whole);
    const auto mine = quv::ParseJson(text, {.wholeText = whole});
    if (mine.has_value() != theirs) __builtin_trap();
    if (whole) {
      quv::JsonReader reader(text);
      reader.Skip();
      if (reader.Finish() != theirs) __builtin_trap();
      if (mine && typed(*mine) != typed(Json::parse(repaired))) __builtin_trap();
    }
  }
  return 0;
}
