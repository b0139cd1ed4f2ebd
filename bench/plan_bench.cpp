// Release planning over a large answer of the release API: ~2 MiB of items (some 10,000 events
// over 2,000 titles, half of them followed, instant and dated, with names and episode numbers).
// Prints the time of ParseUpcoming and of Plan, and the peak heap beyond the input; asserts
// nothing.
//
//   bench_plan [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "heap_track.hpp"
#include "reminders/plan.hpp"
#include "reminders/zone.hpp"

using namespace quv;

namespace {

// The size is checked before each item, so the text passes `bytes` by at most one item and the
// closing brackets.
std::string answer(std::size_t bytes, std::int64_t now) {
  std::string s = R"({"ok":true,"items":[)";
  const char* kinds[] = {"show", "anime", "movie", "game"};
  for (int i = 1; s.size() < bytes; ++i) {
    if (i > 1) s += ',';
    // Item 1 belongs to title 2 and item 2000 to title 1. As 2000 divides by 4 and 5, a title
    // keeps its kind and season through all its items.
    const int title = 1 + i % 2000;
    // Times step by 97 s from an hour before now: item 37 is 11 s past, item 38 is 86 s ahead.
    // Every third item is dated, the rest instant.
    s += R"({"id":)" + std::to_string(i) + R"(,"title_id":)" + std::to_string(title) +
         R"(,"name":"Название сериала номер )" + std::to_string(title) + R"(","kind":")" +
         kinds[i % 4] + R"(","num":)" + std::to_string(i % 24) + ".5" + R"(,"season":)" +
         std::to_string(i % 5) + R"(,"at":)" + std::to_string(now - 3600 + i * 97) +
         R"(,"precision":")" + (i % 3 ? "instant" : "date") + R"("})";
  }
  return s + "]}";
}

template <typename F>
void measure(const char* label, int rounds, std::size_t inputSize, F&& work) {
  const bench::Measured m = bench::BestWithPeak(rounds, work);
  std::printf("%-36s input %6.2f MiB  best %8.2f ms  peak heap %6.2f MiB\n", label,
              static_cast<double>(inputSize) / 1048576.0, m.bestMs, static_cast<double>(m.peak) / 1048576.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const std::int64_t now = 1'800'000'000;
  const std::string body = answer(2 * 1024 * 1024, now);
  const auto events = reminders::ParseUpcoming(body);
  // The lambdas below dereference a parse of this same body unchecked, so a failure has to end the
  // run here.
  if (!events) return 1;
  std::set<std::int64_t> follows;
  // Odd titles only, 1000 of the 2000.
  for (std::int64_t t = 1; t <= 2000; t += 2) follows.insert(t);
  const auto moscow = reminders::MoscowFallback();
  // A fixed rule instead of the machine's own zone, and below a fixed present, keep the planned
  // set the same on every run.
  const auto local = reminders::PosixZone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::chrono::sys_seconds at{std::chrono::seconds(now)};
  std::printf("%zu events, %zu titles followed, %zu planned\n", events->size(), follows.size(),
              reminders::Plan(*events, follows, at, *moscow, *local).size());
  measure("ParseUpcoming", rounds, body.size(), [&] { (void)reminders::ParseUpcoming(body); });
  measure("Plan", rounds, body.size(), [&] { (void)reminders::Plan(*events, follows, at, *moscow, *local); });
  // Here the parsed events are allocated inside the measured work, so the peak includes them; in
  // the Plan figure they exist beforehand and don't count.
  measure("ParseUpcoming + Plan", rounds, body.size(), [&] {
    const auto e = reminders::ParseUpcoming(body);
    (void)reminders::Plan(*e, follows, at, *moscow, *local);
  });
  return 0;
}
