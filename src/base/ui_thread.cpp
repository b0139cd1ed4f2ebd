#include "base/ui_thread.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quv {

namespace {

std::atomic<std::thread::id> uiThread{};

}  // namespace

void BindUiThread() { uiThread = std::this_thread::get_id(); }

void CheckUiThread(const char* where) {
  const std::thread::id bound = uiThread;
  if (bound == std::thread::id{} || bound == std::this_thread::get_id()) return;
  std::fprintf(stderr, "%s: called off the UI thread\n", where);
  std::fflush(stderr);
  std::abort();
}

}  // namespace quv
