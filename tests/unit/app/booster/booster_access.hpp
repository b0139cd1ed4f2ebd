// The booster's guarded state, for the rules that depend on it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/booster/booster.hpp"

namespace quv {

// The booster's guarded state, for the rules that depend on it.
struct BoosterTestAccess {
  static void SetPlaying(Booster& b, const std::string& id) {
    std::lock_guard lock(b.mu_);
    b.playing_ = id;
  }
  static bool Pending(Booster& b) {
    std::lock_guard lock(b.mu_);
    return b.regionPending_;
  }
  static std::pair<std::string, std::int64_t> Last(Booster& b) {
    std::lock_guard lock(b.mu_);
    return {b.lastID_, b.lastAt_};
  }
  static std::string ArtFor(Booster& b, const std::string& path) {
    std::lock_guard lock(b.mu_);
    return b.artForLocked(path);
  }
  static void SetFound(Booster& b, std::vector<games::Found> found) {
    std::lock_guard lock(b.mu_);
    b.found_ = std::move(found);
  }
  static void SetRun(Booster& b, const std::string& id, std::optional<WallClock::time_point> at) {
    std::lock_guard lock(b.mu_);
    b.playing_ = id;
    b.runAt_ = at;
  }
  // Whether another thread could take the lock now (a callback must run with it released).
  static bool Free(Booster& b) {
    bool free = false;
    std::thread([&] {
      free = b.mu_.try_lock();
      if (free) b.mu_.unlock();
    }).join();
    return free;
  }
};

}  // namespace quv
