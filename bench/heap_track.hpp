// Counts the heap in use and its peak, for benchmarks that report memory. Include in exactly one
// file of a benchmark program: it replaces the global operator new and delete.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quv::bench {
inline std::atomic<std::size_t> heapNow{0}, heapPeak{0};
inline void track(std::ptrdiff_t delta) {
  const std::size_t now = heapNow += static_cast<std::size_t>(delta);
  std::size_t peak = heapPeak;
  while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
  }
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
