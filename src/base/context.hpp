// Cancellation and deadlines for every blocking call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/time.hpp"

namespace quv {

class Context;
namespace internal {
// Hooks registered and not yet run or removed; for tests of hook clean-up.
std::size_t PendingHooks(const Context& ctx);
}  // namespace internal

enum class ContextError { None, Canceled, DeadlineExceeded };
const char* ContextErrorText(ContextError e);

// A context ends when it is cancelled, when its deadline passes or when its parent ends; a child
// never outlives its parent's deadline. Copies share one state. The default context never ends.
class Context {
 public:
  using HookId = std::uint64_t;

  Context() = default;
  static Context Background() { return {}; }

  [[nodiscard]] Context WithCancel() const;
  [[nodiscard]] Context WithDeadline(Clock::time_point deadline) const;
  [[nodiscard]] Context WithTimeout(Clock::duration timeout) const;

  // Ends this context and its children with Canceled. Nothing for the background context.
  void Cancel() const;

  bool Done() const { return Err() != ContextError::None; }
  ContextError Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline (never negative); nothing when there is no deadline.
  std::optional<Clock::duration> Remaining() const;

  // Sleeps for the duration unless the context ends first; true when the full time passed.
  bool Sleep(Clock::duration d) const;

  // Runs fn once when the context ends, on the thread that ends it (a timer, or a caller of
  // Cancel); at once on this thread when it has ended already, and then returns 0. Hooks must be
  // short and must not wait for the code that registered them.
  HookId OnDone(std::function<void()> fn) const;
  void RemoveHook(HookId id) const;

  struct State;

 private:
  friend std::size_t internal::PendingHooks(const Context& ctx);
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;  // null: background
};

// A one-shot event that one side fires and another waits for.
class Signal {
 public:
  Signal();
  void Fire() const;
  bool Fired() const;
  // True when fired; false when the context ended or the limit passed first.
  bool Wait(const Context& ctx) const;
  bool WaitFor(Clock::duration limit) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quv
