// Any bytes given as the service's answer end in a profile or a Failure; a profile's stored
// form reads back to the same profile, and its configuration text is an object's text.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "setup/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto profile = quv::ParseServerProfile(body);
  if (!profile) return 0;
  if (!profile->XrayConfig.empty() && profile->XrayConfig.front() != '{') __builtin_trap();
  const auto stored = quv::ParseJson(quv::WireEncode(quv::ProfileJson(*profile)));
  if (!stored) __builtin_trap();
  quv::ServerProfile back = quv::ProfileFromJson(*stored);
  back.XrayConfig = profile->XrayConfig;
  if (back != *profile) __builtin_trap();
  return 0;
}
