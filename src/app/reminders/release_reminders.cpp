#include "app/reminders/release_reminders.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include "base/cleanup.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/ui_thread.hpp"
#include "setup/client.hpp"
#include "setup/oursites.hpp"
#include "setup/roads.hpp"

namespace quv {

using reminders::Planned;

StartAlarm TimerThreadAlarms() {
  return [](Clock::duration delay, std::function<void()> fn) -> std::function<void()> {
    const Timer t = After(delay, std::move(fn));
    return [t] { (void)t.Stop(); };
  };
}

// Shared with the timers' callbacks, which may run while the object goes: they find it closed.
struct ReleaseReminders::State {
  std::mutex mu;
  bool closed = false;
  std::function<void()> pending;  // stops the waiting planning run
  std::uint64_t run = 0;          // the planning run the pending timer starts
  std::uint64_t armedRun = 0;     // the latest run that armed its reminders
  // One planning run at a time: a run asked for while one is under way waits for it, and any
  // number of such asks make one run after it (a page can ask a thousand times a second).
  bool running = false;
  bool again = false;
  std::uint64_t cancels = 0;      // every Cancel: a run begun before one arms nothing
  struct Alarm {
    Planned reminder;
    std::function<void()> stop;
  };
  std::vector<Alarm> alarms;

  void stopAll() {
    for (Alarm& a : alarms) a.stop();
    alarms.clear();
  }
};

ReleaseReminders::ReleaseReminders(Shell& shell, ReleaseRemindersParts parts)
    : shell_(shell), parts_(std::move(parts)), state_(std::make_shared<State>()) {
  if (!parts_.Alarm) parts_.Alarm = TimerThreadAlarms();
  if (!parts_.Zones.Moscow) parts_.Zones.Moscow = reminders::MoscowFallback();
}

ReleaseReminders::~ReleaseReminders() { Close(); }

void ReleaseReminders::Close() {
  std::lock_guard lock(state_->mu);
  state_->closed = true;
  state_->stopAll();
  if (state_->pending) state_->pending();
  state_->pending = nullptr;
}

bool ReleaseReminders::enabled() const {
  return shell_.Core().settings->Read(
      [](const SettingsRecord& r) { return !r.Reminders.has_value() || *r.Reminders; });
}

void ReleaseReminders::Op(const std::string& op, std::function<void(const std::string&)> reply) {
  if (op == "enable") {
    shell_.Core().settings->Update([](SettingsRecord& r) { r.Reminders = true; });
    Schedule(Clock::duration::zero());
    reply("on");
  } else if (op == "disable") {
    shell_.Core().settings->Update([](SettingsRecord& r) { r.Reminders = false; });
    Cancel();
    reply("off");
  } else {
    reply(enabled() ? "on" : "off");
  }
}

void ReleaseReminders::SetFollows(std::optional<std::vector<std::int64_t>> ids) {
  if (!ids) return;
  if (ids->size() > kMaxFollowsStored) ids->resize(kMaxFollowsStored);
  shell_.Core().settings->Update([&ids](SettingsRecord& r) { r.Follows = std::move(*ids); });
  Schedule(Clock::duration::zero());
}

void ReleaseReminders::Cancel() {
  std::lock_guard lock(state_->mu);
  ++state_->cancels;
  state_->stopAll();
}

void ReleaseReminders::Refresh() {
  QUV_ON_UI_THREAD();
  // The page's answer ("follows") plans anew; without a page the stored list does.
  if (!parts_.AskFollows || !parts_.AskFollows()) Schedule(Clock::duration::zero());
}

void ReleaseReminders::Schedule(Clock::duration delay) {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return;
  if (state_->pending) state_->pending();
  const std::uint64_t run = ++state_->run;
  state_->pending = parts_.Alarm(delay, [this, st = state_, run] {
    std::lock_guard lock(st->mu);
    if (st->closed || st->run != run) return;
    st->pending = nullptr;
    if (st->running) {
      st->again = true;
      return;
    }
    st->running = true;
    // Counted before the lock is let go: the program's end waits for it.
    shell_.Go([this, st, run] {
      const Cleanup next([this, st] {
        bool again;
        {
          std::lock_guard lock(st->mu);
          st->running = false;
          again = std::exchange(st->again, false) && !st->closed;
        }
        if (again) Schedule(Clock::duration::zero());
      });
      {
        std::lock_guard lock(st->mu);
        if (st->closed) return;
      }
      rebuild(run);
    });
  });
}

void ReleaseReminders::Clicked() {
  QUV_ON_UI_THREAD();
  if (lastTitle_ < 1) return;
  shell_.ShowCinema("https://" + OurSites().CinemaHosts[0] + "/t/" + std::to_string(lastTitle_));
}

std::vector<Planned> ReleaseReminders::Armed() const {
  std::lock_guard lock(state_->mu);
  std::vector<Planned> out;
  for (const State::Alarm& a : state_->alarms) out.push_back(a.reminder);
  return out;
}

namespace {

// Timer thread or a planning task, under the state's lock: the balloon goes to the UI thread
// unless the reminder is too late to matter.
void show(Shell& shell, const std::shared_ptr<ReleaseReminders::State>& st, const Planned& p,
          std::int64_t& lastTitle) {
  const auto now = std::chrono::floor<std::chrono::seconds>(shell.Time().Now());
  if (now - p.FireAt > kLateLimit) return;
  shell.Post([&shell, st, p, &lastTitle] {
    {
      std::lock_guard lock(st->mu);
      if (st->closed) return;
    }
    lastTitle = p.TitleID;
    shell.Balloon(p.Title, p.Body);
  });
}

}  // namespace

void ReleaseReminders::rebuild(std::uint64_t run) {
  const auto now = std::chrono::floor<std::chrono::seconds>(shell_.Time().Now());
  std::uint64_t cancels = 0;
  {
    // A timer held back by sleep fires late; reminders already due are shown now, before a new
    // plan (which leaves out everything past) replaces them.
    std::lock_guard lock(state_->mu);
    if (state_->closed) return;
    auto& alarms = state_->alarms;
    for (auto it = alarms.begin(); it != alarms.end();) {
      if (it->reminder.FireAt > now) {
        ++it;
        continue;
      }
      it->stop();
      show(shell_, state_, it->reminder, lastTitle_);
      it = alarms.erase(it);
    }
    cancels = state_->cancels;
  }
  if (!enabled()) {
    Cancel();
    return;
  }
  std::vector<std::int64_t> ids =
      shell_.Core().settings->Read([](const SettingsRecord& r) { return r.Follows; });
  if (ids.empty()) {
    Cancel();
    return;
  }
  if (ids.size() > kMaxFollowsSent) ids.resize(kMaxFollowsSent);
  const auto events = upcoming(ids);
  if (!events) return;  // what is armed stays; the next trigger tries again

  const std::set<std::int64_t> follows(ids.begin(), ids.end());
  const std::shared_ptr<const reminders::Zone> local =
      parts_.Zones.Local ? parts_.Zones.Local() : nullptr;
  const auto planned = reminders::Plan(*events, follows, now, *parts_.Zones.Moscow,
                                       local ? *local : *reminders::FixedZone("UTC", {}));

  std::lock_guard lock(state_->mu);
  // The answer took its time: switching off, signing out or a later run's plan came first.
  if (state_->closed || state_->cancels != cancels || run < state_->armedRun) return;
  state_->armedRun = run;
  state_->stopAll();
  const auto wallNow = std::chrono::floor<std::chrono::seconds>(shell_.Time().Now());
  // An alarm counts its delay in the clock's nanoseconds, which reach about 292 years: a release
  // the answer dates later (up to the year 9999) waits a century, and a later plan comes first.
  constexpr std::chrono::seconds kFarthest = std::chrono::years(100);
  for (const Planned& p : planned) {
    const std::chrono::seconds ahead = p.FireAt - wallNow;
    const auto left = std::chrono::duration_cast<Clock::duration>(
        std::clamp(ahead, std::chrono::seconds::zero(), kFarthest));
    auto stop = parts_.Alarm(left, [this, st = state_, id = p.ID] {
      std::lock_guard lock(st->mu);
      if (st->closed) return;
      auto& alarms = st->alarms;
      const auto it = std::find_if(alarms.begin(), alarms.end(),
                                   [&id](const State::Alarm& a) { return a.reminder.ID == id; });
      if (it == alarms.end()) return;  // cancelled or shown already
      show(shell_, st, it->reminder, lastTitle_);
      alarms.erase(it);
    });
    state_->alarms.push_back(State::Alarm{p, std::move(stop)});
  }
  Logf("напоминания: запланировано {}", planned.size());
}

std::optional<std::vector<reminders::Event>> ReleaseReminders::upcoming(
    const std::vector<std::int64_t>& ids) {
  OrderedJson body;
  body["ids"] = ids;
  const std::string text = WireEncode(body);
  const auto url = ParseUrl("https://" + OurSites().ReleaseApiHost + kUpcomingPath);
  if (!url) return std::nullopt;
  http::Request request;
  request.Method = "POST";
  request.URL = *url;
  Apply(shell_.Core().identity, request);
  request.Header.Set("Content-Type", "application/json");
  request.Body = http::MemoryBody(text);
  request.GetBody = [text]() -> std::expected<std::unique_ptr<http::Body>, std::string> {
    return http::MemoryBody(text);
  };
  // One deadline for the whole exchange, the body's reading included.
  request.Ctx = shell_.Life().WithTimeout(kUpcomingLimit);
  RoadsTransport transport(parts_.HTTP, &shell_.Core().roads);
  auto response = transport.RoundTrip(request);
  if (!response) {
    Logf("напоминания: релизы не получены: {}", response.error());
    return std::nullopt;
  }
  auto read = response->Body ? http::ReadAtMost(*response->Body, kUpcomingReadLimit)
                             : std::expected<std::string, std::string>(std::string());
  response->Body.reset();
  if (response->Status != 200 || !read) {
    Logf("напоминания: релизы не получены: статус {}", response->Status);
    return std::nullopt;
  }
  auto events = reminders::ParseUpcoming(*read);
  if (!events) LogText("напоминания: ответ о релизах не прочитан");
  return events;
}

}  // namespace quv
