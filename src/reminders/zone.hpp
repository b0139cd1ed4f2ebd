// Time zones as release planning needs them: the offset in force at an instant and the instant a
// local wall-clock time names. Reminders fire at local times; dated releases are dated in Moscow.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quv::reminders {

class Zone {
 public:
  virtual ~Zone() = default;
  virtual std::string Name() const = 0;
  // The offset from UTC in force at t: local time = t + offset.
  virtual std::chrono::seconds OffsetAt(std::chrono::sys_seconds t) const = 0;
  // The instant a local wall-clock time names. A time the clocks skip (moved forward) is read
  // with the offset before the change, so it lands just after it; a time that occurs twice
  // (moved back) names its first occurrence.
  std::chrono::sys_seconds FromLocal(std::chrono::local_seconds t) const;
  std::chrono::local_seconds ToLocal(std::chrono::sys_seconds t) const {
    return std::chrono::local_seconds((t + OffsetAt(t)).time_since_epoch());
  }
};

std::shared_ptr<const Zone> FixedZone(std::string name, std::chrono::seconds offset);
// A POSIX TZ rule, as in the TZ variable and the footer of zone files: "MSK-3", "<+05>-5",
// "CET-1CEST,M3.5.0,M10.5.0/3". Null when it does not read.
std::shared_ptr<const Zone> PosixZone(std::string_view rule);
// A compiled zone file (TZif, versions 1 to 4): its transitions, then its footer rule for the
// times after the last one. Null when the data is not such a file.
std::shared_ptr<const Zone> TzifZone(std::string name, std::string_view bytes);

// The fixed zone used when the system cannot provide Moscow's.
inline constexpr std::chrono::seconds kMoscowFallback{3 * 3600};
std::shared_ptr<const Zone> MoscowFallback();  // "MSK", UTC+3

// Where the zones come from: Moscow's loaded once, the computer's read whenever it is needed
// (the user may change it while the program runs).
struct Zones {
  std::shared_ptr<const Zone> Moscow;
  std::function<std::shared_ptr<const Zone>()> Local;
};

// The zone database of a POSIX system: TZ (a rule, a zone name or ":" and a path), else
// /etc/localtime, else UTC; Moscow from TZDIR or /usr/share/zoneinfo, else the fallback.
Zones DatabaseZones();

}  // namespace quv::reminders
