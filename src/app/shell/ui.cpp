// The UI thread: its queue, the message window's procedure, the one-second tick and the hang
// watchdog.
#include "app/shell/app.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/time.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

constexpr auto kPollDeadline = 8s;
constexpr auto kFreshDeadline = 70s;

// Clears an in-flight flag on every way out of a task.
struct FlagRelease {
  std::atomic<bool>& flag;
  ~FlagRelease() { flag = false; }
};

}  // namespace

void App::post(std::function<void()> fn) { queue_.Post(std::move(fn)); }

void App::drain() { queue_.Drain(); }

std::intptr_t App::messageProc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  switch (message) {
    case msg::kCopyData: {
      const auto data = desktop().CopyDataOf(lParam);
      if (!data) return 0;
      auto args = HandOverArgs(*data);
      if (!args) return 0;
      // The text is copied out now and handled from the queue: the sender is released at once.
      post([this, args = std::move(*args)] { handleArgs(args, false); });
      return 1;
    }
    case msg::kTimer:
      if (wParam == kTickTimer) {
        tick();
      } else if (wParam == kPageReadyTimer) {
        pageReady();
      }
      // Timer 2 refreshes the reminders, which come with their own issue.
      return 0;
    case msg::kPowerBroadcast:
      if (wParam == msg::kPbtResumeAutomatic || wParam == msg::kPbtResumeSuspend) startPoll();
      return 1;
    case kQueueMessage:
      drain();
      return 0;
    case kTrayMessage:
      switch (static_cast<std::uint32_t>(lParam) & 0xFFFF) {
        case msg::kContextMenu:
          trayMenu();
          break;
        case msg::kNinSelect:
        case msg::kNinKeySelect:
          togglePanelFromTray();
          break;
        default:  // a balloon click belongs to the reminders
          break;
      }
      return 0;
    default:
      if (taskbarCreated != 0 && message == taskbarCreated) {
        // Explorer restarted, or the taskbar's DPI changed and the icon is still there: the
        // shell refuses to add an icon it has, so whatever is left goes first.
        trayOn = false;
        desktop().TrayRemove(tray);
        addTray();
        return 0;
      }
      return desktop().DefWindowProc(wnd, message, wParam, lParam);
  }
}

void App::tick() {
  ++ticks;
  const bool panelShown = panel && panel->Visible();
  if (ticks % 30 == 0) {
    // The idle update check comes with self-update.
    if (panelShown) go([this] { pingSoon(false); });
  }
  const bool boosterVisible = booster && booster->Visible();
  boosterShown = boosterVisible;

  if (ticks % 60 == 0) {
    bool idle = false;
    if (freshening.compare_exchange_strong(idle, true)) {
      // A due restart of the connection waits while the booster is open or a game runs.
      const bool hold = boosterVisible || games->Playing();
      go([this, hold] {
        FlagRelease release{freshening};
        model->KeepFresh(life_.WithTimeout(kFreshDeadline), hold);
      });
    }
  }
  if (ticks % 30 == 0 || ((boosterVisible || panelShown) && ticks % 5 == 0))
    go([this] { games->Tick(false); });

  const Clock::time_point t = now();
  if (boosterVisible && last.Phase == kOn && t - lastObs > 10s) {
    lastObs = t;
    go([this] { model->WatchCore(life_.WithTimeout(kPollDeadline)); });
  }

  const bool due = panelShown || last.Phase == kStarting || ticks % 5 == 0;
  if (!due) return;
  bool idle = false;
  if (!polling.compare_exchange_strong(idle, true)) return;
  const bool watch = panelShown && last.Phase == kOn && t - lastObs > 20s;
  if (watch) lastObs = t;
  go([this, watch] {
    FlagRelease release{polling};
    const Context ctx = life_.WithTimeout(kPollDeadline);
    model->Poll(ctx);
    if (watch) model->WatchCore(ctx);
  });
}

void App::uiWatch() {
  for (;;) {
    if (!life_.Sleep(WatchPause)) return;
    Signal answered;
    post([answered] { answered.Fire(); });
    if (answered.Wait(life_.WithTimeout(WatchLimit))) continue;
    if (life_.Done()) return;

    const Clock::time_point stalled = Clock::now();
    const std::string name = HangFileName(WallClock::now());
    (void)desktop().WriteThreadStacks(JoinPath(dir, name));
    Logf("поток окон молчит больше 8 с — стеки в {}", name);
    if (!answered.Wait(life_)) return;
    const auto stall = std::chrono::round<std::chrono::seconds>(Clock::now() - stalled);
    Logf("поток окон ожил через {}", FormatDuration(stall));
  }
}

}  // namespace quv
