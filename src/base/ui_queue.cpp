#include "base/ui_queue.hpp"
#include "base/ui_thread.hpp"

namespace quv {

void UiQueue::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  if (wake_) wake_();
}

void UiQueue::Drain() {
  QUV_ON_UI_THREAD();
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(queue_);
  }
  for (auto& fn : taken) fn();
}

}  // namespace quv
