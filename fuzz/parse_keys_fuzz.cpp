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
  // The stored text must read back into keys again (names may lose an unpaired bracket).
  const auto again = quv::ParseKeys(keys->Text());
  if (!again || again->Keys.size() != keys->Keys.size()) __builtin_trap();
  return 0;
}
