// Any bytes as an answer on a road: recognising it never crashes, and the answer written back
// from its tree is recognised the same way.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "setup/roads.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto [ok, present] = quv::envelope(body);
  if (ok && !present) __builtin_trap();
  const auto tree = quv::ParseJson(body);
  if (present && !tree) __builtin_trap();
  if (tree && quv::envelope(quv::WireEncode(quv::OrderedJson(*tree))) != std::pair(ok, present))
    __builtin_trap();
  return 0;
}
