// The liveness of an object that callbacks may outlive (a window, whose view, tasks and timers
// call back later): each callback holds a Watch taken while the object lived, and runs only if
// the object still does. A Watch may be copied to any thread; it is tested on the thread that
// destroys the object (the UI thread), so no lock is needed.
#pragma once

#include <memory>

namespace quv {

class Liveness {
 public:
  class Watch {
   public:
    Watch() = default;
    // True while the object lives and has not renewed its liveness since.
    explicit operator bool() const { return !token_.expired(); }

   private:
    friend class Liveness;
    explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
    std::weak_ptr<const int> token_;
  };

  Liveness() = default;
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  Watch watch() const { return Watch(token_); }
  // Ends every watch taken so far (a window closed while its object stays for a moment).
  void Renew() { token_ = std::make_shared<const int>(0); }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace quv
