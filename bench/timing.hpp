// Timing for the benchmark programs: a stopwatch, the best and worst of several runs, and the
// best time per call over rounds of calls. Portable (the Windows benchmarks use it too); the
// heap's side is heap_track.hpp.
#pragma once

#include <algorithm>
#include <chrono>

namespace quv::bench {

// Started when made; the milliseconds since then.
class Stopwatch {
 public:
  double Ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The fastest and the slowest of the times added.
struct Spread {
  double best = 1e18, worst = 0;
  void Add(double ms) {
    best = std::min(best, ms);
    worst = std::max(worst, ms);
  }
};

// The best time of one call of work, in microseconds, over `rounds` rounds of `calls` calls each.
template <typename F>
double BestPerCallMicros(int calls, F&& work, int rounds = 5) {
  Spread perCall;
  for (int r = 0; r < rounds; ++r) {
    const Stopwatch watch;
    for (int i = 0; i < calls; ++i) work();
    perCall.Add(watch.Ms() * 1000 / calls);
  }
  return perCall.best;
}

}  // namespace quv::bench
