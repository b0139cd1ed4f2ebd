// Time as the rules that depend on it see it: wall time, steady time, the local calendar and a
// cancellable wait. Production code uses RealTime(); tests hand in a manual source, so that rules
// about minutes and hours run in milliseconds.
#pragma once

#include "base/context.hpp"
#include "base/time.hpp"

namespace quv {

struct LocalDate {
  int Year = 0, Month = 0, Day = 0;  // Month 1..12
  bool operator==(const LocalDate&) const = default;
};

class TimeSource {
 public:
  virtual ~TimeSource() = default;
  virtual WallClock::time_point Now() = 0;
  virtual Clock::time_point Steady() = 0;
  // The calendar date of t in the user's time zone.
  virtual quv::LocalDate LocalDate(WallClock::time_point t) = 0;
  // Waits d unless ctx ends first; true when the full time passed.
  virtual bool Wait(const Context& ctx, Clock::duration d) = 0;
};

// The system's clocks and time zone; one object for the whole process.
TimeSource& RealTime();

}  // namespace quv
