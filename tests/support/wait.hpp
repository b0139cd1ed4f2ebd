// Waiting in tests for what another thread does, where no fake can signal it: polls until the
// condition holds, with a deadline, so that a broken test fails instead of hanging.
#pragma once

#include <chrono>
#include <thread>

namespace quv::test {

template <typename F>
bool Eventually(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quv::test
