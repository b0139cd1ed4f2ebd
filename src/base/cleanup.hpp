// Runs a callable when the scope ends, unless cancelled first: the one shape for "undo this on
// every way out" that is not worth an owner type of its own.
#pragma once

#include <utility>

namespace quv {

template <typename F>
class [[nodiscard]] Cleanup {
 public:
  explicit Cleanup(F fn) : fn_(std::move(fn)) {}
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    if (armed_) fn_();
  }

  // The callable will not run.
  void Cancel() && { armed_ = false; }
  // Runs the callable now rather than at the end of the scope.
  void Invoke() && {
    if (armed_) {
      armed_ = false;
      fn_();
    }
  }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace quv
