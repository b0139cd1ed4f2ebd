// Any bytes as a VDF file: tokenising and parsing never crash, keep no tree deeper than the
// limit, and every kept key is in lower case.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"
#include "games/detect_internal.hpp"

namespace {

using quv::games::internal::VdfMap;

void check(const VdfMap& map, std::size_t depth) {
  if (depth > quv::games::internal::kMaxVdfDepth) __builtin_trap();
  for (const auto& [key, value] : map) {
    if (quv::AsciiLower(key) != key) __builtin_trap();
    if (const VdfMap* inner = value.Map()) check(*inner, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto tokens = quv::games::internal::vdfTokens(text);
  if (tokens.size() > size) __builtin_trap();  // every token takes at least one byte
  check(quv::games::internal::parseVDF(tokens), 1);
  return 0;
}
