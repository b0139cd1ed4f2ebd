// A manual time source: tests move it. Waits return at once and move the time forward, or, once
// the test holds them, block until the test's Advance reaches their end.
#pragma once

#include <chrono>
#include <condition_variable>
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
  // Records the wait and lets the time pass at once, unless the context has ended; held, waits
  // until Advance has moved the time by d.
  bool Wait(const Context& ctx, Clock::duration d) override {
    if (ctx.Done()) return false;
    {
      std::lock_guard lock(mu_);
      waits_.push_back(d);
      if (!hold_) {
        steady_ += d;
        wall_ += std::chrono::duration_cast<WallClock::duration>(d);
        return true;
      }
    }
    const auto hook = ctx.OnDone([this] {
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    const Clock::time_point end = steady_ + d;
    ++waiting_;
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return steady_ >= end || ctx.Done(); });
    --waiting_;
    const bool full = steady_ >= end && !ctx.Done();
    lock.unlock();
    ctx.RemoveHook(hook);
    return full;
  }

  void Advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    steady_ += d;
    wall_ += std::chrono::duration_cast<WallClock::duration>(d);
    cv_.notify_all();
  }
  // From now on waits block until Advance reaches their end or their context ends.
  void HoldWaits() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  // Blocks until the nth held wait (counted from 1 since HoldWaits) has begun and a wait is
  // blocked (false after 10 s), so that a test moves the time only once the other thread waits.
  bool WaitForWait(int nth) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return held_ >= nth && waiting_ > 0; });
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
  std::condition_variable cv_;
  bool hold_ = false;
  int waiting_ = 0;
  int held_ = 0;
  WallClock::time_point wall_;
  Clock::time_point steady_{std::chrono::hours(1000)};
  std::chrono::seconds zone_;
  std::vector<Clock::duration> waits_;
};

}  // namespace quv::test
