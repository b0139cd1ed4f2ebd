// A UI thread for tests of code that posts its callbacks: the test's own thread drains the
// posted closures while it waits for a condition, up to a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/ui_queue.hpp"

namespace quv::test {

class UiPump {
 public:
  UiPump() : queue_([this] { wake(); }) {}

  // Any thread; the closure runs inside a later RunUntil (or Drain) on the waiting thread.
  void Post(std::function<void()> fn) { queue_.Post(std::move(fn)); }
  // What a backend takes as its way back to the UI thread.
  std::function<void(std::function<void()>)> Poster() {
    return [this](std::function<void()> fn) { Post(std::move(fn)); };
  }

  // Runs posted closures until done() holds (checked after every batch) or the time is up;
  // the result is done()'s last answer. Sleeps only while nothing is posted.
  [[nodiscard]] bool RunUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::uint64_t seen;
      {
        std::lock_guard lock(mu_);
        seen = posted_;
      }
      queue_.Drain();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock lock(mu_);
      if (!cv_.wait_until(lock, deadline, [&] { return posted_ != seen; })) {
        lock.unlock();
        queue_.Drain();
        return done();
      }
    }
  }
  void Drain() { queue_.Drain(); }

 private:
  void wake() {
    {
      std::lock_guard lock(mu_);
      ++posted_;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t posted_ = 0;
  UiQueue queue_;  // last: its wake reaches the members above
};

}  // namespace quv::test
