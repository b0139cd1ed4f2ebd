// Any bytes as a message of a cinema page (the site's or another's): decoding never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/views/cinema_logic.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quv::DecodePageMessage(text);
  return 0;
}
