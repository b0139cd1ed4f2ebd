/*
 * Each tick raises the counter and asks the rows in order whether they are due. Start runs inside
 * the tick, and a job it returns is handed to go_. A Single row's flag is claimed before Start and
 * given back by a Hold that travels with the job.
 */
#include "app/shell/schedule.hpp"

#include <algorithm>

#include "base/cleanup.hpp"
#include "base/ui_thread.hpp"

namespace quv {

namespace {

// A single row's claim on its flag, given up once.
class Hold {
 public:
  explicit Hold(std::shared_ptr<std::atomic<bool>> busy) : busy_(std::move(busy)) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { Release(); }
  void Release() {
    // Only the first release counts: a later tick may already have claimed the flag again, and the
    // destructor must not clear that new claim.
    if (!released_.exchange(true)) *busy_ = false;
  }

 private:
  std::shared_ptr<std::atomic<bool>> busy_;
  std::atomic<bool> released_ = false;
};

}  // namespace

void Schedule::Add(Row row) { rows_.push_back(Entry{.row = std::move(row)}); }

void Schedule::Tick() {
  QUV_ON_UI_THREAD();
  ++ticks_;
  for (Entry& e : rows_) {
    if (!e.row.Due(ticks_)) continue;
    if (e.row.Single && e.busy->exchange(true)) continue;
    Job job = e.row.Start();
    if (!job) {
      if (e.row.Single) *e.busy = false;
      continue;
    }
    if (!e.row.Single) {
      go_(std::move(job));
      continue;
    }
    // The row is free again on every way out of the job, and when the job never runs.
    auto hold = std::make_shared<Hold>(e.busy);
    go_([job = std::move(job), hold] {
      const Cleanup free([&hold] { hold->Release(); });
      job();
    });
  }
}

bool Schedule::Running(std::string_view name) const {
  const auto it = std::ranges::find(rows_, name, [](const Entry& e) { return std::string_view(e.row.Name); });
  return it != rows_.end() && it->row.Single && it->busy->load();
}

std::function<bool(int)> Every(int n) {
  return [n](int tick) { return tick % n == 0; };
}

std::function<bool(int)> Every(int n, int m, std::function<bool()> often) {
  // With n 30 and m 5, tick 30 is due without asking often(), tick 10 only if it holds.
  return [n, m, often = std::move(often)](int tick) { return tick % n == 0 || (tick % m == 0 && often()); };
}

}  // namespace quv
