// The queue through which any thread hands work to the UI thread.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace quv {

class UiQueue {
 public:
  // wake is called once per Post, outside the lock; on Windows it posts the queue message to the
  // message window, whose procedure calls Drain.
  explicit UiQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Any thread: appends fn and returns at once.
  void Post(std::function<void()> fn);
  // UI thread only: runs everything queued so far, in order. Work posted meanwhile waits for the
  // next Drain, so a closure may itself Post.
  void Drain();

 private:
  std::mutex mu_;
  std::vector<std::function<void()>> queue_;
  std::function<void()> wake_;
};

}  // namespace quv
