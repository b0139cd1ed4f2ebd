// Any bytes as a compiled zone file: reading never crashes, and a zone read converts times across
// the whole range the program uses both ways without overflowing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reminders/zone.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto zone = quv::reminders::TzifZone(
      "fuzz", std::string_view(reinterpret_cast<const char*>(data), size));
  if (!zone) return 0;
  using namespace std::chrono;
  for (const std::int64_t t : {-2'000'000'000LL, 0LL, 1'800'000'000LL, 4'000'000'000LL}) {
    const sys_seconds at{seconds(t)};
    (void)zone->OffsetAt(at);
    (void)zone->FromLocal(zone->ToLocal(at));
  }
  return 0;
}
