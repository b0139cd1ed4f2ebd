// Any bytes given as a configuration: reading, writing back and the routing queries never
// crash, and what was read writes back to text that reads the same.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/profile.hpp"
#include "setup/xrayconfig.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quv::xray::ProbeTargets(text);
  const auto config = quv::xray::Decode(text);
  if (!config) return 0;
  quv::xray::FindGamesRoute(*config);
  quv::xray::GamesEntrances(*config);
  quv::RegionsAvailable(*config);
  const auto written = quv::xray::Encode(*config);
  if (!written) return 0;
  const auto again = quv::xray::Decode(*written);
  if (!again || quv::xray::Encode(*again) != written) __builtin_trap();
  return 0;
}
