#include "base/tasks.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace quv {

namespace {

// The count of running tasks. Task threads outlive static objects (they are never joined), so
// the last one to finish may still notify after exit began: the count is never destroyed.
struct TaskCount {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
};

TaskCount& tasks() {
  static TaskCount* count = new TaskCount();
  return *count;
}

void runTask(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    Logf("фоновая задача прервана: {}", e.what());
  } catch (...) {
    Logf("фоновая задача прервана");
  }
  TaskCount& t = tasks();
  std::lock_guard lock(t.mu);
  if (--t.running == 0) t.idle.notify_all();
}

// At most a bound of threads take tasks from one queue: a new thread starts only when no idle
// one waits, and a task waits in the queue only while every thread is busy. The bound is far
// above what the program runs at once (a handful, two per request racing its roads), so queued
// work still never waits behind a slow task in practice, and a flood of tasks costs a queue
// entry each, not a thread. A thread idle for the idle limit ends.
// Threads are never detached: the mingw-w64 thread library can run a detached thread's start
// routine on freed state when many start and end at once. An ending thread leaves its handle
// to be joined by the next thread that starts or ends; threads still there at exit are never
// joined (the pools are never destroyed).
// Tasks that wait for other tasks (a request waits for its roads' requests) could take every
// thread of one pool from the tasks they wait for: those others, which wait for no task, have a
// pool of their own (GoLeaf), with a higher bound: a request's task holds its thread while a slow
// road makes it wait (up to its deadline), and a hundred may race at once.

class Workers {
 public:
  static Workers& General() {
    static Workers* w = new Workers(32);  // deliberately never destroyed: threads outlive statics
    return *w;
  }
  static Workers& Leaves() {
    static Workers* w = new Workers(128);
    return *w;
  }

  void Submit(std::function<void()> fn) {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
      if (idle_ >= queue_.size() || threads_.size() >= max_) {
        cv_.notify_one();
      } else {
        const std::uint64_t id = nextId_++;
        threads_.emplace(id, std::thread([this, id] { loop(id); }));
      }
      ended.swap(ended_);
    }
    for (std::thread& t : ended) t.join();
  }

  std::size_t Threads() {
    std::lock_guard lock(mu_);
    return threads_.size();
  }

  void SetIdleLimit(Clock::duration limit) {
    std::lock_guard lock(mu_);
    idleLimit_ = limit;
    cv_.notify_all();
  }

 private:
  explicit Workers(std::size_t max) : max_(max) {}

  void loop(std::uint64_t id) {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      // The limit is read at every wake, so a new one reaches threads already waiting.
      const auto since = std::chrono::steady_clock::now();
      while (queue_.empty() && std::chrono::steady_clock::now() - since < idleLimit_)
        cv_.wait_until(lock, since + idleLimit_);
      --idle_;
      if (queue_.empty()) break;
      std::function<void()> fn = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      runTask(fn);
      fn = nullptr;  // captures go before the thread waits again
      lock.lock();
    }
    // Joined by whoever comes next; this thread touches nothing of the pool after the lock goes.
    auto self = threads_.extract(id);
    std::vector<std::thread> ended;
    ended.swap(ended_);
    ended_.push_back(std::move(self.mapped()));
    lock.unlock();
    for (std::thread& t : ended) t.join();
  }

  const std::size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::chrono::steady_clock::duration idleLimit_ = std::chrono::minutes(1);
  std::uint64_t nextId_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::thread> ended_;  // threads that left their loop, not yet joined
};

}  // namespace

namespace {

void submit(Workers& pool, std::function<void()> fn) {
  {
    TaskCount& t = tasks();
    std::lock_guard lock(t.mu);
    ++t.running;
  }
  pool.Submit(std::move(fn));
}

}  // namespace

void Go(std::function<void()> fn) { submit(Workers::General(), std::move(fn)); }

void GoLeaf(std::function<void()> fn) { submit(Workers::Leaves(), std::move(fn)); }

std::size_t TaskThreads() { return Workers::General().Threads() + Workers::Leaves().Threads(); }

void SetTaskThreadIdleLimit(Clock::duration limit) {
  Workers::General().SetIdleLimit(limit);
  Workers::Leaves().SetIdleLimit(limit);
}

int RunningTasks() {
  TaskCount& t = tasks();
  std::lock_guard lock(t.mu);
  return t.running;
}

void TaskGroup::Go(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    ++busy_;
  }
  quv::Go([this, fn = std::move(fn)] {
    struct Done {
      TaskGroup& group;
      ~Done() {
        std::lock_guard lock(group.mu_);
        if (--group.busy_ == 0) group.idle_.notify_all();
      }
    } done{*this};
    fn();
  });
}

bool TaskGroup::WaitIdle(Clock::duration limit) const {
  std::unique_lock lock(mu_);
  if (limit == Clock::duration::max()) {
    idle_.wait(lock, [this] { return busy_ == 0; });
    return true;
  }
  return idle_.wait_for(lock, limit, [this] { return busy_ == 0; });
}

int TaskGroup::Busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

bool WaitTasksIdle(Clock::duration limit) {
  TaskCount& t = tasks();
  std::unique_lock lock(t.mu);
  return t.idle.wait_for(lock, limit, [&t] { return t.running == 0; });
}

struct Timer::Entry {
  Clock::time_point due;
  Clock::duration period{};  // zero for one-shot
  std::uint64_t seq = 0;
  std::function<void()> fn;
  bool queued = false;  // guarded by the service's mutex
  bool stopped = false;
};

namespace {

// One thread serves every timer of the process. It is never torn down, so timers and contexts
// held in static objects stay valid until the process ends.
class TimerService {
 public:
  static TimerService& Get() {
    static TimerService* service = new TimerService();  // deliberately never destroyed
    return *service;
  }

  void Schedule(const std::shared_ptr<Timer::Entry>& e) {
    std::lock_guard lock(mu_);
    e->seq = next_++;
    e->queued = true;
    queue_.emplace(Key{e->due, e->seq}, e);
    cv_.notify_one();
  }

  bool Stop(const std::shared_ptr<Timer::Entry>& e) {
    std::lock_guard lock(mu_);
    if (e->stopped) return false;
    e->stopped = true;
    if (e->queued) {
      queue_.erase(Key{e->due, e->seq});
      e->queued = false;
      return true;
    }
    // Fired (one-shot) or firing right now (periodic: it will not be queued again).
    return e->period != Clock::duration::zero();
  }

 private:
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  // The service is never destroyed, so its thread is never joined, nor detached (see Workers).
  TimerService() { thread_ = std::thread([this] { loop(); }); }

  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const auto it = queue_.begin();
      const Clock::time_point due = it->first.first;  // the node may go while we wait
      if (due > Clock::now()) {
        cv_.wait_until(lock, due);
        continue;
      }
      std::shared_ptr<Timer::Entry> e = it->second;
      queue_.erase(it);
      e->queued = false;
      const bool oneShot = e->period == Clock::duration::zero();
      // A one-shot callback leaves its entry before it runs: its captures are destroyed on this
      // thread without the lock, since destroying them may stop other timers (a context's
      // deadline, for one).
      std::function<void()> once = oneShot ? std::move(e->fn) : nullptr;
      if (oneShot) e->stopped = true;
      lock.unlock();
      if (oneShot) {
        once();
        once = nullptr;
        e.reset();
      } else {
        e->fn();
      }
      lock.lock();
      if (e && !e->stopped) {
        e->due += e->period;
        e->seq = next_++;
        e->queued = true;
        queue_.emplace(Key{e->due, e->seq}, e);
      } else if (e) {
        // A periodic timer stopped while it ran: this may be the last reference to its entry,
        // and the entry's captures go without the lock, as a one-shot's do.
        lock.unlock();
        e.reset();
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, std::shared_ptr<Timer::Entry>> queue_;
  std::uint64_t next_ = 0;
  std::thread thread_;  // last: started once the rest exists
};

std::shared_ptr<Timer::Entry> makeEntry(Clock::duration delay, Clock::duration period,
                                        std::function<void()> fn) {
  auto e = std::make_shared<Timer::Entry>();
  e->due = Clock::now() + delay;
  e->period = period;
  e->fn = std::move(fn);
  TimerService::Get().Schedule(e);
  return e;
}

}  // namespace

bool Timer::Stop() const {
  return entry_ && TimerService::Get().Stop(entry_);
}

Timer After(Clock::duration delay, std::function<void()> fn) {
  return Timer(makeEntry(delay, Clock::duration::zero(), std::move(fn)));
}

Timer Every(Clock::duration period, std::function<void()> fn) {
  if (period <= Clock::duration::zero()) period = std::chrono::milliseconds(1);
  return Timer(makeEntry(period, period, std::move(fn)));
}

}  // namespace quv
