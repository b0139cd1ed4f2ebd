// The program's periodic work as rows: the one-second tick walks them in order and starts what is
// due. A subsystem with periodic work adds a row instead of a branch in the tick. UI thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quv {

class Schedule {
 public:
  using Job = std::function<void()>;
  struct Row {
    std::string Name;
    // Whether the row is due on this tick (1, 2, 3, ...).
    std::function<bool(int tick)> Due;
    // Does the row's quick work on the UI thread; a returned job runs as a background task.
    std::function<Job()> Start;
    // At most one job of the row runs at a time: a due tick that finds one running skips the row
    // (nothing is queued).
    bool Single = false;
  };

  // go starts a background task.
  explicit Schedule(std::function<void(Job)> go) : go_(std::move(go)) {}

  void Add(Row row);
  // One second has passed.
  void Tick();
  int Ticks() const { return ticks_; }
  // A job of the named row is under way (rows marked Single only).
  bool Running(std::string_view name) const;

 private:
  struct Entry {
    Row row;
    std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
  };
  std::function<void(Job)> go_;
  std::vector<Entry> rows_;
  int ticks_ = 0;
};

// Due on every n-th tick.
std::function<bool(int)> Every(int n);
// Due on every n-th tick, and on every m-th while often() holds.
std::function<bool(int)> Every(int n, int m, std::function<bool()> often);

}  // namespace quv
