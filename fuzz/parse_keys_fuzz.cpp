// Any bytes given to the share-key reader end in keys or a Failure; stored keys read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/keys.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto keys = quv::ParseKeys(text);
  if (!keys) return 0;
  if (keys->Keys.empty() || keys->Keys.size() > quv::kMaxKeys) __builtin_trap();
  // The stored text reads back into keys; a name with an unpaired bracket that was escaped in
  // the pasted text may lose it once, after which the stored text is a fixed point.
  const auto again = quv::ParseKeys(keys->Text());
  if (!again || again->Keys.size() > keys->Keys.size()) __builtin_trap();
  const auto third = quv::ParseKeys(again->Text());
  if (!third || third->Keys != again->Keys) __builtin_trap();
  return 0;
}
