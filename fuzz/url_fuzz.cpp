// Any bytes as a reference: parsing never crashes, and the canonical form of a parsed reference
// parses to the same canonical form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto url = quv::ParseUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  const std::string written = url->String();
  const auto again = quv::ParseUrl(written);
  if (!again || again->String() != written) __builtin_trap();
  url->Hostname();
  url->Port();
  return 0;
}
