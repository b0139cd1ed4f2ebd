// One-shot timers a test fires by hand: each start is recorded with its delay.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/reminders/release_reminders.hpp"

namespace quv::test {

class FakeAlarms {
 public:
  struct Alarm {
    Clock::duration delay{};
    std::function<void()> fn;
    bool stopped = false, fired = false;
  };
  using Ref = std::shared_ptr<Alarm>;

  StartAlarm Starter() {
    return [this](Clock::duration delay, std::function<void()> fn) -> std::function<void()> {
      auto a = std::make_shared<Alarm>(Alarm{delay, std::move(fn)});
      {
        std::lock_guard lock(mu_);
        all_.push_back(a);
      }
      return [this, a] {
        std::lock_guard lock(mu_);
        a->stopped = true;
      };
    };
  }
  // Started, neither stopped nor fired, in the order they were started.
  std::vector<Ref> Live() const {
    std::lock_guard lock(mu_);
    std::vector<Ref> out;
    for (const Ref& a : all_)
      if (!a->stopped && !a->fired) out.push_back(a);
    return out;
  }
  std::vector<Ref> All() const {
    std::lock_guard lock(mu_);
    return all_;
  }
  // Runs a live alarm's callback on this thread; false when it was stopped or fired already.
  bool Fire(const Ref& a) {
    {
      std::lock_guard lock(mu_);
      if (a->stopped || a->fired) return false;
      a->fired = true;
    }
    a->fn();
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Ref> all_;
};

}  // namespace quv::test
