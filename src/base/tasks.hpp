// Background tasks and timers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "base/time.hpp"

namespace quv {

// Runs fn on a background thread: an idle one when one waits, else a new one, up to a bound
// (32) past which tasks wait their turn in order. Blocking work (pipe calls, HTTP, probes) lives
// here; a delay is a timer (After), never a task that sleeps.
void Go(std::function<void()> fn);
// Go for a task that never waits for another task (one request on one road, a name lookup): its
// own pool (bound 128), so tasks that wait for such tasks never take all their threads.
void GoLeaf(std::function<void()> fn);
// Number of tasks started by Go that have not finished, those waiting their turn included.
int RunningTasks();
// Number of threads the tasks have now (both pools); a thread idle for a minute ends.
std::size_t TaskThreads();
// For tests: how long an idle thread waits for a task before it ends.
void SetTaskThreadIdleLimit(Clock::duration limit);
// Waits until no task runs or the time is up; true when idle. For orderly shutdown and tests.
bool WaitTasksIdle(Clock::duration limit);

// Tasks counted as one group, so that their owner can wait for its own tasks (at its end, or a
// test settling) and no one else's. Each is counted before it is queued and counted down on
// every way out, a throwing task included. The group must outlive its tasks: its owner waits
// for them before it goes.
class TaskGroup {
 public:
  void Go(std::function<void()> fn);
  // True once none runs; false when the time is up first (Clock::duration::max(): no limit).
  bool WaitIdle(Clock::duration limit) const;
  int Busy() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable idle_;
  int busy_ = 0;
};

// A handle of a one-shot or periodic timer. Callbacks run on the one timer thread, in order of
// their due time, and must be short: hand longer work to Go.
class Timer {
 public:
  Timer() = default;
  // Cancels future firings. True when a one-shot timer had not fired yet (or a periodic one was
  // still running). A callback already running is not waited for.
  bool Stop() const;
  explicit operator bool() const { return entry_ != nullptr; }

  struct Entry;

 private:
  friend Timer After(Clock::duration, std::function<void()>);
  friend Timer Every(Clock::duration, std::function<void()>);
  explicit Timer(std::shared_ptr<Entry> e) : entry_(std::move(e)) {}
  std::shared_ptr<Entry> entry_;
};

Timer After(Clock::duration delay, std::function<void()> fn);
// First firing one period from now; later ones keep the cadence without drift.
Timer Every(Clock::duration period, std::function<void()> fn);

}  // namespace quv
