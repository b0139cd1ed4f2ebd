// Any bytes as a message of the booster's page: decoding never crashes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/views/booster_window.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)quv::DecodeBoosterAction(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
