/*
 * Checks how cancellation and deadlines travel through a tree of contexts. Trees grow from a
 * default Context through WithCancel, WithTimeout or WithDeadline, and an end then shows in Err,
 * in hooks and in interrupted waits. Signal is tested alongside because its Wait takes a context.
 * Limits such as 1h or 10s are bounds a passing test does not reach, while those in milliseconds
 * are meant to elapse.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/tasks.hpp"

namespace quv {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  const Context bg;
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Deadline().has_value());
  // Cancel has no effect on a default context, so a root that must be ended needs WithCancel
  // first.
  bg.Cancel();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Sleep(1ms));
}

TEST(Context, CancelReachesChildrenButNotParents) {
  const Context root = Context().WithCancel();
  const Context mid = root.WithCancel();
  const Context leaf = mid.WithTimeout(1h);
  const Context sibling = root.WithCancel();
  mid.Cancel();
  EXPECT_EQ(mid.Err(), ContextError::Canceled);
  EXPECT_EQ(leaf.Err(), ContextError::Canceled);
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(sibling.Done());
  root.Cancel();
  EXPECT_TRUE(sibling.Done());
  // A child made from an ended parent starts ended.
  EXPECT_EQ(mid.WithCancel().Err(), ContextError::Canceled);
}

TEST(Context, DeadlineEndsContextAndChildrenWithDeadlineExceeded) {
  const Context ctx = Context().WithTimeout(30ms);
  const Context child = ctx.WithCancel();
  const auto start = Clock::now();
  EXPECT_FALSE(child.Sleep(10s));
  // The bound sits between the 30ms deadline and the 10s sleep: a slow machine still passes, a
  // sleep that ignored the parent's deadline does not.
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(ctx.Err(), ContextError::DeadlineExceeded);
  EXPECT_EQ(child.Err(), ContextError::DeadlineExceeded);
  EXPECT_EQ(Context().WithTimeout(-1s).Err(), ContextError::DeadlineExceeded);
}

TEST(Context, ChildDeadlineNeverLaterThanParents) {
  const auto soon = Clock::now() + 1s;
  const Context parent = Context().WithDeadline(soon);
  // The hour would end about 3599 s after the parent, so the parent's time point is taken over
  // exactly.
  EXPECT_EQ(parent.WithTimeout(1h).Deadline(), soon);
  const Context earlier = parent.WithTimeout(10ms);
  EXPECT_LT(*earlier.Deadline(), soon);
  EXPECT_LE(*parent.Remaining(), 1s);
}

TEST(Context, HooksRunOnceAndCanBeRemoved) {
  const Context ctx = Context().WithCancel();
  std::atomic<int> ran{0}, removed{0};
  ctx.OnDone([&] { ++ran; });
  const auto id = ctx.OnDone([&] { ++removed; });
  ctx.RemoveHook(id);
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(removed, 0);
  // On an ended context the hook runs at once.
  int late = 0;
  // The id 0 means nothing was registered, as the hook has already run by the time OnDone returns.
  EXPECT_EQ(ctx.OnDone([&] { ++late; }), 0u);
  EXPECT_EQ(late, 1);
}

TEST(Context, HookFiresWhenTheDeadlinePasses) {
  const Context ctx = Context().WithTimeout(20ms);
  Signal fired;
  ctx.OnDone([&] { fired.Fire(); });
  EXPECT_TRUE(fired.WaitFor(10s));
}

TEST(Context, CancelFromAnotherThreadInterruptsSleepAndSignalWait) {
  const Context ctx = Context().WithCancel();
  Signal never;
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx.Cancel();
  });
  EXPECT_FALSE(never.Wait(ctx));
  EXPECT_FALSE(ctx.Sleep(10s));
  canceller.join();
}

TEST(Context, ShortLivedChildrenDoNotPileUpInTheParent) {
  // A parent that lives for the whole program would otherwise grow with every request, whether
  // the request's context ended (cancelled, timed out) or was merely dropped.
  const Context root = Context().WithCancel();
  for (int i = 0; i < 1000; ++i) {
    const Context cancelled = root.WithTimeout(1h);
    cancelled.Cancel();
    const Context dropped = root.WithCancel();
    // Both dropped contexts are destroyed here without having ended, so destruction itself must
    // take their hooks out of root.
    const Context droppedWithDeadline = root.WithTimeout(1h);
  }
  const Context ended = root.WithTimeout(1ms);
  EXPECT_FALSE(ended.Sleep(10s));
  EXPECT_EQ(internal::PendingHooks(root), 0u);

  const Context kept = root.WithCancel();
  // A living child holds one hook, which shows that the zero above comes from removal and not from
  // children that never register.
  EXPECT_EQ(internal::PendingHooks(root), 1u);
  root.Cancel();
  EXPECT_TRUE(kept.Done());
}

TEST(Signal, WaitReturnsTrueOnceFired) {
  Signal s;
  Go([s] { s.Fire(); });
  EXPECT_TRUE(s.Wait(Context().WithTimeout(10s)));
  EXPECT_TRUE(s.Fired());
  EXPECT_FALSE(Signal().WaitFor(1ms));
  EXPECT_TRUE(WaitTasksIdle(10s));
}

}  // namespace
}  // namespace quv
