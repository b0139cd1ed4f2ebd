// A manual time source: tests move it; waits return at once and move steady time forward.
#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "base/time_source.hpp"

namespace quv::test {

class ManualTime final : public TimeSource {
 public:
  // now: the wall time; zoneOffset: the local zone's offset from UTC.
  explicit ManualTime(WallClock::time_point now = WallClock::time_point(std::chrono::seconds(1'800'000'000)),
                      std::chrono::seconds zoneOffset = std::chrono::hours(3))
      : wall_(now), zone_(zoneOffset) {}

  WallClock::time_point Now() override {
    std::lock_guard lock(mu_);
    return wall_;
  }
  Clock::time_point Steady() override {
    std::lock_guard lock(mu_);
    return steady_;
  }
  quv::LocalDate LocalDate(WallClock::time_point t) override {
    using namespace std::chrono;
    const year_month_day d{floor<days>(sys_seconds(floor<seconds>(t.time_since_epoch())) + zone_)};
    return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day()))};
  }
  // Records the wait and lets the time pass at once, unless the context has ended.
  bool Wait(const Context& ctx, Clock::duration d) override {
    if (ctx.Done()) return false;
    std::lock_guard lock(mu_);
    waits_.push_back(d);
    steady_ += d;
    wall_ += std::chrono::duration_cast<WallClock::duration>(d);
    return true;
  }

  void Advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    steady_ += d;
    wall_ += std::chrono::duration_cast<WallClock::duration>(d);
  }
  void SetNow(WallClock::time_point t) {
    std::lock_guard lock(mu_);
    wall_ = t;
  }
  std::vector<Clock::duration> Waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }

 private:
  mutable std::mutex mu_;
  WallClock::time_point wall_;
  Clock::time_point steady_{std::chrono::hours(1000)};
  std::chrono::seconds zone_;
  std::vector<Clock::duration> waits_;
};

}  // namespace quv::test
