/*
 * Posts a closure to the UI thread and waits on a child context that the closure cancels; if the
 * full limit passes first, it writes the stacks once and blocks until that same closure runs, so
 * one hang gives one file.
 */
#include "app/shell/watchdog.hpp"

#include <chrono>

#include "base/files.hpp"
#include "base/log.hpp"

namespace quv {

std::string HangFileName(WallClock::time_point t) { return "hang-" + FileStamp(t) + ".txt"; }

Watchdog::Watchdog(std::function<void(std::function<void()>)> post, platform::Desktop& desktop,
                   std::string dir, TimeSource& time, Pace pace)
    : post_(std::move(post)), desktop_(desktop), dir_(std::move(dir)), time_(time), pace_(pace) {}

void Watchdog::Run(const Context& life) {
  using std::chrono::round;
  using std::chrono::seconds;
  for (;;) {
    if (!time_.Wait(life, pace_.Pause)) return;
    // The answer ends the wait below; so does the program's end.
    const Signal answered;
    const Context asking = life.WithCancel();
    post_([answered, asking] {
      answered.Fire();
      asking.Cancel();
    });
    // False means the wait was cut short, by the answer or by the end of life, which cancels
    // asking too.
    if (!time_.Wait(asking, pace_.Limit)) {
      if (life.Done()) return;
      continue;
    }
    // The answer may arrive just as the limit expires.
    if (answered.Fired()) continue;

    const Clock::time_point stalled = time_.Steady();
    const std::string name = HangFileName(time_.Now());
    (void)desktop_.WriteThreadStacks(JoinPath(dir_, name));
    Logf("поток окон молчит больше {} с — стеки в {}", round<seconds>(pace_.Limit).count(), name);
    if (!answered.Wait(life)) return;
    Logf("поток окон ожил через {}", FormatDuration(round<seconds>(time_.Steady() - stalled)));
  }
}

}  // namespace quv
