/*
 * Backs TimeSource with the system clocks and the C library's local calendar, through one
 * stateless object that RealTime creates on first use.
 */
#include "base/time_source.hpp"

#include <ctime>

namespace quv {

namespace {

class Real final : public TimeSource {
 public:
  WallClock::time_point Now() override { return WallClock::now(); }
  Clock::time_point Steady() override { return Clock::now(); }
  quv::LocalDate LocalDate(WallClock::time_point t) override {
    const std::time_t secs = WallClock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &secs) != 0) return {};
#else
    if (localtime_r(&secs, &tm) == nullptr) return {};
#endif
    // tm counts years from 1900 and months from 0; the failure returns above give Month 0 instead.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
  }
  bool Wait(const Context& ctx, Clock::duration d) override { return ctx.Sleep(d); }
};

}  // namespace

TimeSource& RealTime() {
  static Real real;
  return real;
}

}  // namespace quv
