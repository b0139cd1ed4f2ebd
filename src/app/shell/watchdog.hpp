// The hang watchdog: a background loop that asks the UI thread to answer and, when it stays
// silent, writes the stacks of every thread to a file in the data folder.
#pragma once

#include <functional>
#include <string>

#include "base/context.hpp"
#include "base/time.hpp"
#include "base/time_source.hpp"
#include "platform/desktop.hpp"

namespace quv {

// "hang-YYYYMMDD-HHMMSS.txt" for the UTC time t.
std::string HangFileName(WallClock::time_point t);

class Watchdog {
 public:
  struct Pace {
    Clock::duration Pause = std::chrono::seconds(4);  // between two questions
    Clock::duration Limit = std::chrono::seconds(8);  // the longest wait for an answer
  };

  // post hands a closure to the UI thread; dir is the data folder.
  Watchdog(std::function<void(std::function<void()>)> post, platform::Desktop& desktop,
           std::string dir, TimeSource& time, Pace pace);

  // Asks and waits for ever; returns when life ends. Its waits go through the time source.
  void Run(const Context& life);

 private:
  std::function<void(std::function<void()>)> post_;
  platform::Desktop& desktop_;
  const std::string dir_;
  TimeSource& time_;
  const Pace pace_;
};

}  // namespace quv
