// Counts the heap in use and its peak, for benchmarks that report memory. Include in exactly one
// file of a benchmark program: it replaces the global operator new and delete.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "timing.hpp"

namespace quv::bench {
inline std::atomic<std::size_t> heapNow{0}, heapPeak{0};
inline void track(std::ptrdiff_t delta) {
  const std::size_t now = heapNow += static_cast<std::size_t>(delta);
  std::size_t peak = heapPeak;
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
}

// From when it is made: the most heap in use beyond what was in use then.
class HeapWatch {
 public:
  HeapWatch() : before_(heapNow) { heapPeak = before_; }
  std::size_t Peak() const { return heapPeak - before_; }

 private:
  std::size_t before_;
};

struct Measured {
  double bestMs = 0;
  std::size_t peak = 0;  // the largest of the runs' peaks, in bytes
};
// Runs work `rounds` times: its best time and its peak heap.
template <typename F>
Measured BestWithPeak(int rounds, F&& work) {
  Spread times;
  std::size_t peak = 0;
  for (int r = 0; r < rounds; ++r) {
    const HeapWatch heap;
    const Stopwatch watch;
    work();
    times.Add(watch.Ms());
    peak = std::max(peak, heap.Peak());
  }
  return {times.best, peak};
}
}  // namespace quv::bench

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  quv::bench::track(static_cast<std::ptrdiff_t>(malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  quv::bench::track(-static_cast<std::ptrdiff_t>(malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
