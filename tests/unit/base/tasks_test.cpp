#include "base/tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/ui_queue.hpp"
#include "base/ui_thread.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

TEST(Timers, OneShotFiresOnceAndStopPreventsIt) {
  Signal fired;
  std::atomic<int> count{0};
  const Timer t = After(5ms, [&] {
    ++count;
    fired.Fire();
  });
  EXPECT_TRUE(fired.WaitFor(10s));
  EXPECT_FALSE(t.Stop());  // already fired

  std::atomic<bool> stoppedRan{false};
  const Timer s = After(1h, [&] { stoppedRan = true; });
  EXPECT_TRUE(s.Stop());
  EXPECT_FALSE(s.Stop());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(count, 1);
  EXPECT_FALSE(stoppedRan);
}

TEST(Timers, FireInDueOrder) {
  std::mutex mu;
  std::vector<int> order;
  Signal last;
  const auto push = [&](int v) {
    std::lock_guard lock(mu);
    order.push_back(v);
  };
  After(60ms, [&] {
    push(3);
    last.Fire();
  });
  After(20ms, [&] { push(1); });
  After(40ms, [&] { push(2); });
  ASSERT_TRUE(last.WaitFor(10s));
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Timers, PeriodicRepeatsUntilStopped) {
  std::atomic<int> count{0};
  Signal third;
  const Timer t = Every(5ms, [&] {
    if (++count == 3) third.Fire();
  });
  ASSERT_TRUE(third.WaitFor(10s));
  EXPECT_TRUE(t.Stop());
  std::this_thread::sleep_for(20ms);  // a firing under way when Stop ran may still finish
  const int after = count;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(count, after);
}

TEST(Timers, ACallbackMayHoldTheLastCopyOfADeadlineContext) {
  // Dropping a one-shot callback ends the context it captured, which stops the context's own
  // deadline timer: the timer service must not be holding its lock then.
  Signal fired;
  {
    const Context ctx = Context().WithTimeout(1h);
    After(1ms, [ctx, fired] { fired.Fire(); });
  }
  ASSERT_TRUE(fired.WaitFor(10s));
  // Scheduled from a task, so that a stuck timer service fails the test instead of hanging it.
  Signal next;
  Go([next] { After(1ms, [next] { next.Fire(); }); });
  EXPECT_TRUE(next.WaitFor(10s));
}

TEST(Timers, APeriodicCallbackMayHoldTheLastCopyOfADeadlineContext) {
  // Stopped and dropped while it runs, the periodic timer's entry goes with the timer thread's
  // last reference to it: that too must happen outside the service's lock.
  Signal inside, release;
  std::optional<Timer> timer;
  {
    const Context ctx = Context().WithTimeout(1h);
    timer = Every(1ms, [ctx, inside, release] {
      inside.Fire();
      release.WaitFor(10s);
    });
  }
  ASSERT_TRUE(inside.WaitFor(10s));
  timer->Stop();
  timer.reset();
  release.Fire();
  Signal next;
  Go([next] { After(1ms, [next] { next.Fire(); }); });
  EXPECT_TRUE(next.WaitFor(10s));
}

TEST(Tasks, RunInBackgroundAndAreCounted) {
  Signal release;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    Go([&] {
      release.WaitFor(10s);
      ++done;
    });
  EXPECT_GE(RunningTasks(), 4);
  EXPECT_FALSE(WaitTasksIdle(1ms));
  release.Fire();
  EXPECT_TRUE(WaitTasksIdle(10s));
  EXPECT_EQ(done, 4);
}

// A flood of tasks waits its turn on a bounded set of threads; every task runs, and threads
// left idle end.
TEST(Tasks, AFloodRunsOnBoundedThreadsThatEndWhenIdle) {
  ASSERT_TRUE(WaitTasksIdle(10s));
  SetTaskThreadIdleLimit(200ms);
  const auto noThreads = [] {
    Signal never;
    for (int i = 0; i < 500 && TaskThreads() > 0; ++i) never.WaitFor(10ms);
    return TaskThreads() == 0;
  };
  ASSERT_TRUE(noThreads());  // earlier tests' threads, idle, end too
  Signal release;
  std::mutex mu;
  std::vector<int> order;
  constexpr int kTasks = 2000;
  for (int i = 0; i < kTasks; ++i)
    Go([&, i] {
      release.WaitFor(10s);
      std::lock_guard lock(mu);
      order.push_back(i);
    });
  EXPECT_EQ(RunningTasks(), kTasks);
  EXPECT_LE(TaskThreads(), 32u);
  release.Fire();
  ASSERT_TRUE(WaitTasksIdle(10s));
  // Each exactly once.
  std::ranges::sort(order);
  std::vector<int> each(kTasks);
  std::iota(each.begin(), each.end(), 0);
  EXPECT_EQ(order, each);
  EXPECT_TRUE(noThreads());
  // And new ones start for later work.
  Signal ran;
  Go([ran] { ran.Fire(); });
  EXPECT_TRUE(ran.WaitFor(10s));
  SetTaskThreadIdleLimit(std::chrono::minutes(1));
}

// More tasks than the bound, each waiting for a task of its own (a request and its roads'
// requests): the ones waited for have their own threads, so every one finishes.
TEST(Tasks, TasksWaitingForLeafTasksNeverStarveThem) {
  std::atomic<int> done{0};
  for (int i = 0; i < 100; ++i)
    Go([&] {
      Signal leaf;
      GoLeaf([leaf] { leaf.Fire(); });
      if (leaf.WaitFor(10s)) ++done;
    });
  ASSERT_TRUE(WaitTasksIdle(20s));
  EXPECT_EQ(done, 100);
}

TEST(UiQueue, DrainRunsInPostOrderAndDefersWhatIsPostedMeanwhile) {
  int wakes = 0;
  UiQueue q([&] { ++wakes; });
  std::vector<int> ran;
  q.Post([&] { ran.push_back(1); });
  q.Post([&] {
    ran.push_back(2);
    q.Post([&] { ran.push_back(3); });
  });
  EXPECT_EQ(wakes, 2);
  q.Drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(wakes, 3);
  q.Drain();
  q.Drain();  // an empty drain does nothing
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(UiQueue, PostsFromManyThreadsRunExactlyOnce) {
  std::atomic<int> wakes{0};
  UiQueue q([&] { ++wakes; });
  std::atomic<int> ran{0};
  constexpr int kThreads = 8, kEach = 500;
  for (int t = 0; t < kThreads; ++t)
    Go([&] {
      for (int i = 0; i < kEach; ++i) q.Post([&] { ++ran; });
    });
  while (RunningTasks() > 0) q.Drain();
  ASSERT_TRUE(WaitTasksIdle(10s));
  q.Drain();
  EXPECT_EQ(ran, kThreads * kEach);
  EXPECT_EQ(wakes, kThreads * kEach);
}

// What is promised to the UI thread ends the process when called from another, once the
// program has named its UI thread.
TEST(UiThreadDeathTest, ACallFromAnotherThreadEndsTheProcessNamingThePlace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CheckUiThread("unbound");  // nothing named yet (tools, tests without a program)
  EXPECT_DEATH(
      {
        BindUiThread();
        CheckUiThread("here");
        std::thread([] { CheckUiThread("Drain"); }).join();
      },
      "Drain: called off the UI thread");
}

}  // namespace
}  // namespace quv
