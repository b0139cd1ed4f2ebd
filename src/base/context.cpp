#include "base/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/tasks.hpp"

namespace quv {

const char* ContextErrorText(ContextError e) {
  switch (e) {
    case ContextError::None: return "";
    case ContextError::Canceled: return "context canceled";
    case ContextError::DeadlineExceeded: return "context deadline exceeded";
  }
  return "";
}

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  ContextError err = ContextError::None;
  std::optional<Clock::time_point> deadline;
  std::map<HookId, std::function<void(ContextError)>> hooks;
  HookId nextHook = 1;
  Timer timer;
  std::shared_ptr<State> parent;  // kept alive while a child exists
  HookId parentHook = 0;

  ~State() {
    timer.Stop();
    // A child dropped before it ended takes its hook out of the parent, which may live for the
    // whole program.
    if (parent && parentHook != 0) parent->remove(parentHook);
  }

  // Registers a hook; when already ended, runs it at once and returns 0.
  HookId add(std::function<void(ContextError)> fn) {
    ContextError ended;
    {
      std::lock_guard lock(mu);
      ended = err;
      if (ended == ContextError::None) {
        const HookId id = nextHook++;
        hooks.emplace(id, std::move(fn));
        return id;
      }
    }
    fn(ended);
    return 0;
  }

  void remove(HookId id) {
    std::lock_guard lock(mu);
    hooks.erase(id);
  }

  void end(ContextError e) {
    std::map<HookId, std::function<void(ContextError)>> run;
    Timer deadlineTimer;
    HookId inParent;
    {
      std::lock_guard lock(mu);
      if (err != ContextError::None) return;
      err = e;
      run.swap(hooks);
      deadlineTimer = timer;
      inParent = parentHook;
    }
    // Out of the parent before a waiter wakes: whoever sees this context end finds the parent
    // without its hook.
    if (parent && inParent != 0) parent->remove(inParent);
    cv.notify_all();
    deadlineTimer.Stop();
    for (auto& [id, fn] : run) fn(e);
  }
};

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  if (state_) {
    child->deadline = Deadline();
    child->parent = state_;
    std::weak_ptr<State> weak = child;
    const HookId id = state_->add([weak](ContextError e) {
      if (auto c = weak.lock()) c->end(e);
    });
    std::lock_guard lock(child->mu);  // the parent may already be ending the child
    child->parentHook = id;
  }
  return Context(std::move(child));
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context child = WithCancel();
  State& s = *child.state_;
  {
    std::lock_guard lock(s.mu);
    if (s.deadline && *s.deadline <= deadline) return child;  // the parent's comes first
    s.deadline = deadline;
  }
  const auto now = Clock::now();
  if (deadline <= now) {
    s.end(ContextError::DeadlineExceeded);
    return child;
  }
  std::weak_ptr<State> weak = child.state_;
  Timer t = After(deadline - now, [weak] {
    if (auto c = weak.lock()) c->end(ContextError::DeadlineExceeded);
  });
  std::lock_guard lock(s.mu);
  if (s.err == ContextError::None) {
    s.timer = t;
  } else {
    t.Stop();
  }
  return child;
}

Context Context::WithTimeout(Clock::duration timeout) const {
  return WithDeadline(Clock::now() + timeout);
}

void Context::Cancel() const {
  if (state_) state_->end(ContextError::Canceled);
}

ContextError Context::Err() const {
  if (!state_) return ContextError::None;
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::optional<Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

std::optional<Clock::duration> Context::Remaining() const {
  const auto d = Deadline();
  if (!d) return std::nullopt;
  return std::max(Clock::duration::zero(), *d - Clock::now());
}

bool Context::Sleep(Clock::duration d) const {
  if (!state_) {
    // The background context never ends; a plain wait on a private condition does the job.
    Signal never;
    never.WaitFor(d);
    return true;
  }
  std::unique_lock lock(state_->mu);
  return !state_->cv.wait_for(lock, d, [&] { return state_->err != ContextError::None; });
}

Context::HookId Context::OnDone(std::function<void()> fn) const {
  if (!state_) return 0;  // never ends, so never runs
  return state_->add([fn = std::move(fn)](ContextError) { fn(); });
}

void Context::RemoveHook(HookId id) const {
  if (state_ && id != 0) state_->remove(id);
}

namespace internal {
std::size_t PendingHooks(const Context& ctx) {
  if (!ctx.state_) return 0;
  std::lock_guard lock(ctx.state_->mu);
  return ctx.state_->hooks.size();
}
}  // namespace internal

struct Signal::State {
  std::mutex mu;
  std::condition_variable cv;
  bool fired = false;
};

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::Fire() const {
  // The waiter may return, and drop the last other reference, as soon as it sees the flag:
  // the wake-up below must not reach into a state freed meanwhile.
  const std::shared_ptr<State> s = state_;
  {
    std::lock_guard lock(s->mu);
    s->fired = true;
  }
  s->cv.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard lock(state_->mu);
  return state_->fired;
}

bool Signal::Wait(const Context& ctx) const {
  std::weak_ptr<State> weak = state_;
  const Context::HookId hook = ctx.OnDone([weak] {
    if (auto s = weak.lock()) {
      // Taking the lock orders the wake-up after the waiter's check of ctx.Done().
      { std::lock_guard lock(s->mu); }
      s->cv.notify_all();
    }
  });
  bool fired;
  {
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->fired || ctx.Done(); });
    fired = state_->fired;
  }
  ctx.RemoveHook(hook);
  return fired;
}

bool Signal::WaitFor(Clock::duration limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->fired; });
}

}  // namespace quv
