// The UI thread: its queue, the message window's procedure and the periodic work.
#include "app/shell/app.hpp"

#include "base/log.hpp"
#include "base/ui_thread.hpp"

namespace quv {

namespace {

using namespace std::chrono_literals;
namespace msg = platform::msg;

constexpr auto kPollDeadline = 8s;
constexpr auto kFreshDeadline = 70s;

}  // namespace

void App::drain() { queue_.Drain(); }

std::intptr_t App::messageProc(platform::Handle wnd, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
  QUV_ON_UI_THREAD();
  switch (message) {
    case msg::kCopyData: {
      const auto data = Desktop().CopyDataOf(lParam);
      if (!data) return 0;
      auto args = HandOverArgs(*data);
      if (!args) return 0;
      // The text is copied out now and handled from the queue: the sender is released at once.
      Post([this, args = std::move(*args)] { handleArgs(args, false); });
      return 1;
    }
    case msg::kTimer:
      if (wParam == kTickTimer) {
        tick();
      } else if (wParam == kPageReadyTimer) {
        pageReady();
      } else if (wParam == kRemindersTimer) {
        reminders_->Refresh();
      }
      return 0;
    case msg::kPowerBroadcast:
      if (wParam == msg::kPbtResumeAutomatic || wParam == msg::kPbtResumeSuspend) {
        startPoll();
        reminders_->Schedule(kRemindersAfterWake);
      }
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
        case msg::kNinBalloonUserClick:
          reminders_->Clicked();
          break;
        default:
          break;
      }
      return 0;
    default:
      if (taskbarCreated_ != 0 && message == taskbarCreated_) {
        // Explorer restarted, or the taskbar's DPI changed and the icon is still there.
        tray_->Add(core_->model.Snapshot());
        return 0;
      }
      return Desktop().DefWindowProc(wnd, message, wParam, lParam);
  }
}

void App::tick() {
  QUV_ON_UI_THREAD();
  boosterShown_ = boosterVisible();
  schedule_.Tick();
}

// The program's periodic work, in the order a tick looks at it. The cadences: a silent service
// started once it has been silent 5 s, at most once a minute; the service's
// status every second while the panel is open or a connection is starting, else every 5 s;
// entrance health every 10 s while the booster is visible and every 20 s (with a poll) while the
// panel is open on a working connection; setup freshness every 60 s; the booster's refresh every
// 5 s while the booster or the panel is visible, else every 30 s.
void App::addRows() {
  Model& model = core_->model;
  schedule_.Add({.Name = "service",
                 .Due = Every(1),
                 .Start = [this]() -> Schedule::Job {
                   if (last_.Phase != kNoService) {
                     noServiceSince_ = {};
                     return {};
                   }
                   const Clock::time_point t = Time().Steady();
                   if (noServiceSince_ == Clock::time_point{}) noServiceSince_ = t;
                   if (t - noServiceSince_ <= 5s ||
                       (serviceKick_ != Clock::time_point{} && t - serviceKick_ <= 60s))
                     return {};
                   serviceKick_ = t;
                   LogText("служба не отвечает — запускаю");
                   return p_.StartService;
                 }});
  schedule_.Add({.Name = "update",
                 .Due = Every(30),
                 .Start = [this]() -> Schedule::Job {
                   updates_.Maybe();
                   return {};
                 }});
  schedule_.Add({.Name = "ping",
                 .Due = Every(30),
                 .Start = [this]() -> Schedule::Job {
                   if (!panelShown()) return {};
                   return [this] { PingSoon(false); };
                 }});
  schedule_.Add({.Name = "freshness",
                 .Due = Every(60),
                 .Start = [this, &model]() -> Schedule::Job {
                   // A due restart of the connection waits while the booster is open or a game
                   // runs.
                   const bool hold = boosterShown_ || core_->games.Playing();
                   return [this, &model, hold] { model.KeepFresh(life_.WithTimeout(kFreshDeadline), hold); };
                 },
                 .Single = true});
  schedule_.Add({.Name = "booster",
                 .Due = Every(30, 5, [this] { return boosterShown_ || panelShown(); }),
                 .Start = [this]() -> Schedule::Job { return [this] { core_->games.Tick(false); }; }});
  schedule_.Add({.Name = "health",
                 .Due = [this](int) {
                   return boosterShown_ && last_.Phase == kOn && Time().Steady() - lastObs_ > 10s;
                 },
                 .Start = [this, &model]() -> Schedule::Job {
                   lastObs_ = Time().Steady();
                   return [this, &model] { model.WatchCore(life_.WithTimeout(kPollDeadline)); };
                 }});
  schedule_.Add({.Name = "poll",
                 .Due = [this](int tick) { return panelShown() || last_.Phase == kStarting || tick % 5 == 0; },
                 .Start = [this, &model]() -> Schedule::Job {
                   const Clock::time_point t = Time().Steady();
                   const bool watch = panelShown() && last_.Phase == kOn && t - lastObs_ > 20s;
                   if (watch) lastObs_ = t;
                   return [this, &model, watch] {
                     const Context ctx = life_.WithTimeout(kPollDeadline);
                     model.Poll(ctx);
                     if (watch) model.WatchCore(ctx);
                   };
                 },
                 .Single = true});
}

}  // namespace quv
