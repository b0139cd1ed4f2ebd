// Any bytes as a foreign subscription's answer: header lines ("name: value") up to the first
// empty line, then the body. Reading them never crashes or overflows, and what the headers say
// reaches the profile within its bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "setup/profile.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  quv::Headers headers;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      headers.emplace_back(line, "");
    } else {
      headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
  }
  const quv::SubscriptionMeta meta = quv::ParseSubscriptionMeta(headers);
  if (meta.Total < 0 || meta.RefreshHours < 0 || (meta.Expire && *meta.Expire <= 0))
    __builtin_trap();
  const auto profile = quv::ProfileFromSubscription(rest, headers, "sub.example");
  if (!profile) return 0;
  if (profile->RefreshHours < 1 || profile->RefreshHours > 168 || !profile->Foreign ||
      profile->Foreign->TotalBytes != meta.Total || profile->Foreign->UsedBytes != meta.Used ||
      profile->Until != meta.Expire.value_or(0))
    __builtin_trap();
  if (profile->Until > 0 && !profile->UntilTime()) __builtin_trap();
  return 0;
}
