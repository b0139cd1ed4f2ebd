// Any bytes given as the service's answer end in a profile or a Failure; a profile's stored
// form reads back to the same profile, and its configuration text is an object's text.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "setup/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto profile = quv::ParseServerProfile(body);
  if (!profile) return 0;
  if (!profile->XrayConfig.empty() && profile->XrayConfig.front() != '{') __builtin_trap();
  const std::string stored = quv::WireEncode(quv::ProfileJson(*profile));
  quv::JsonReader r(stored);
  std::optional<quv::ServerProfile> back = quv::ReadStoredProfile(r);
  if (!back || !r.Finish()) __builtin_trap();
  back->XrayConfig = profile->XrayConfig;
  if (*back != *profile) __builtin_trap();
  return 0;
}
