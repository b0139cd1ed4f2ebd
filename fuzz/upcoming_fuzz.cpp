// Any bytes as the release API's answer: reading never crashes, and planning what it read (every
// title followed, zones with and without daylight saving) never overflows.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "reminders/plan.hpp"
#include "reminders/zone.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto moscow = quv::reminders::MoscowFallback();
  static const auto local = quv::reminders::PosixZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto events =
      quv::reminders::ParseUpcoming(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!events) return 0;
  std::set<std::int64_t> follows;
  for (const auto& e : *events) follows.insert(e.TitleID);
  const std::chrono::sys_seconds now{std::chrono::seconds(1'800'000'000)};
  (void)quv::reminders::Plan(*events, follows, now, *moscow, *local);
  return 0;
}
